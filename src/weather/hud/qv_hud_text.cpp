// The HUD's short texts. Whole numbers go through the formatter at 0 decimals, which rounds
// the magnitude half up and puts "-" first, so every panel rounds the same way.
#include "weather/hud/qv_hud_text.h"

#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_filing.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_progress.h"
#include "weather/rules/qv_query.h"

#include <math.h>
#include <string.h>

static FmtArg whole(f32 v) { return fmt_prec(v, 0); }

// Every kind other than the peak gauge counts as a percentage, unknown kinds included, so an
// unexpected kind still prints with a percent sign.
static bool percent_kind(u32 kind) { return kind != QV_GOAL_PEAK_GAUGE; }

static const char *unit_of(u32 kind) { return percent_kind(kind) ? "%" : ""; }

// Any direction other than QV_AT_LEAST is treated as a limit, which leaves the callers two cases
// to tell apart.
static bool is_limit(const QvObjective *g) { return g->direction != QV_AT_LEAST; }

String qv_format_metric(Allocator *a, u32 kind, f32 value)
{
    // "%" is the formatter's placeholder, so a printed percent sign has to go in as a char
    // argument of its own.
    if (!percent_kind(kind)) return fmt_alloc(a, "%", whole(value));
    return fmt_alloc(a, "%%", whole(value), '%');
}

static f64 decimal_scale(u32 decimals)
{
    static const f64 k_scale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    // More than six decimals use the last entry, which keeps the index inside the table.
    return k_scale[decimals < 6 ? decimals : 6];
}

// The formatter's rounding: the magnitude, half up, in double precision.
static f64 rounded(f64 value, u32 decimals)
{
    f64 scale = decimal_scale(decimals);
    // Worked on the magnitude so that both signs round alike: 64.96 at one decimal gives 649.6 +
    // 0.5, floored to 650, so 65; -2.5 at none gives -3.
    f64 m = floor(fabs(value) * scale + 0.5) / scale;
    return value < 0 ? -m : m;
}

f64 qv_shown_number(f32 value, u32 decimals)
{
    // NaN and infinity pass through unrounded, which lets qv_reading_change recognise them
    // afterwards.
    if (!isfinite(value)) return value;
    return rounded(value, decimals);
}

const char *qv_goal_metric_noun(u32 scenario, u32 kind)
{
    QvRegionTerms terms;
    switch (kind) {
    case QV_GOAL_FARM: return "farms";
    case QV_GOAL_TOWN: return "town";
    // The terms struct ends with this call, so the bridge word must point at storage that outlives
    // it.
    case QV_GOAL_BRIDGE: return qv_region_terms(&terms, scenario)->bridge;
    case QV_GOAL_FOREST: return "forest";
    case QV_GOAL_PEAK_GAUGE: return "peak gauge";
    case QV_GOAL_DRIEST_DISTRICT: return "driest district";
    default: return "?";
    }
}

const char *qv_goal_short_label(u32 scenario, u32 kind)
{
    bool coast = qv_scenario_is_coast(scenario);
    switch (kind) {
    case QV_GOAL_FARM: return "Farms";
    case QV_GOAL_TOWN: return "Town";
    case QV_GOAL_BRIDGE: return coast ? "Quay bridge" : "Bridge";
    case QV_GOAL_FOREST: return "Forest";
    case QV_GOAL_PEAK_GAUGE: return coast ? "Harbour peak" : "River peak";
    default: return "Goal";
    }
}

// How far a reading misses its goal: above 0 on the failing side.
static f32 miss_of(const QvObjective *g, f32 value)
{
    // With an at-least goal of 60 a reading of 59.64 misses by 0.36; with a limit of 100 a reading
    // of 100.4 misses by 0.4. Exactly on the mark gives 0, which is no miss.
    return is_limit(g) ? value - g->threshold : g->threshold - value;
}

// A null allocator leaves out the text alone; the value and its decimals come out the same, so
// sums can be done without printing.
static QvShownReading plain(f32 reading, u32 decimals, Allocator *a)
{
    String t = a ? fmt_alloc(a, "%", fmt_prec(reading, (u8)(decimals > 17 ? 17 : decimals))) : String{};
    return {t, qv_shown_number(reading, decimals), decimals};
}

// "<60" for a reading that would print onto the mark at `decimals`. Every such reading stands for
// one number, half a unit of those decimals past the mark on the failing side (59.5), which no
// printed number at those decimals stands for: near misses of one mark print alike and are alike.
static QvShownReading marked(const QvObjective *mark, u32 decimals, Allocator *a)
{
    // A mark of 60 at 0 decimals gives a half of 0.5 and the value 59.5; a mark of 65 at one
    // decimal gives 0.05 and 64.95. The text shows the mark as a whole number in both cases.
    f64 half = 0.5 / decimal_scale(decimals), t = mark->threshold;
    String text = a ? fmt_alloc(a, "%%", is_limit(mark) ? '>' : '<', whole(mark->threshold)) : String{};
    // The half unit needs one more digit than the reading had, so the value is recorded with
    // decimals + 1; otherwise a change worked out from 59.5 would be rounded to a whole number.
    return {text, is_limit(mark) ? t + half : t - half, decimals + 1};
}

static bool near_miss(const QvObjective *g, f32 reading)
{
    f32 d = miss_of(g, reading);
    // Both ends are open: a reading on the mark has met it, and one a full unit off already prints
    // as a different whole number. NaN fails both tests and is printed plainly.
    return d > 0 && d < 1;
}

// Looks at the goal alone and knows nothing of medal marks; qv_shown_goal_reading is the one that
// weighs those as well.
String qv_format_goal_threshold(const QvObjective *goal, f32 reading, u32 decimals, Allocator *a)
{
    // A reading short by under one unit would round onto the threshold and look like a pass.
    if (goal && near_miss(goal, reading)) return marked(goal, decimals, a).text;
    return plain(reading, decimals, a).text;
}

QvShownReading qv_shown_goal_reading(u32 scenario, const QvObjective *goal, f32 reading, u32 decimals, Allocator *a)
{
    // Leaves room for the extra decimal added below, so that decimals + 1 stays within the 17 that
    // plain() passes on.
    if (decimals > 16) decimals = 16;
    if (!goal) return plain(reading, decimals, a);
    // The shift's own goal goes before the medal marks: 59.64 against a goal of 60 reads "<60"
    // whatever the medals ask for.
    if (near_miss(goal, reading)) return marked(goal, decimals, a);
    // The case file's medal marks of this kind, which the review and the board print beside it.
    for (u32 tier = QV_MEDAL_APPROVED; tier <= QV_MEDAL_DISTINGUISHED; tier++) {
        QvMedalCriteria mc;
        qv_medal_criteria(&mc, scenario, tier);
        for (i32 i = 0; i < mc.count && i < 3; i++) {
            const QvMedalCriterion &c = mc.criteria[i];
            if (c.kind != goal->kind) continue;
            // The criterion is recast as an objective so that qv_goal_met judges it by the same
            // rule as a goal.
            QvObjective mark{c.kind, c.direction, c.threshold};
            // Asks whether the number printed at d decimals would pass the mark, as opposed to the
            // reading itself.
            auto reads_met = [&](u32 d) { return qv_goal_met(&mark, (f32)qv_shown_number(reading, d)) != 0; };
            // Goes on only when the reading misses the mark but its print would seem to meet it.
            // Against 65, 64.8 prints as 65 and needs care; 64.3 prints as 64, which already shows
            // the miss.
            if (qv_goal_met(&mark, reading) || !reads_met(decimals)) continue;
            // One more decimal is enough for 64.8, which now prints below 65.
            if (!reads_met(decimals + 1)) return plain(reading, decimals + 1, a);
            // 64.97 still prints as 65.0 at one decimal, so it becomes "<65" and stands for 64.95.
            // The first mark that causes such a clash decides, lower tiers being tried first.
            return marked(&mark, decimals + 1, a);
        }
    }
    return plain(reading, decimals, a);
}

String qv_format_goal_reading(u32 scenario, const QvObjective *goal, f32 reading, u32 decimals, Allocator *a)
{
    return qv_shown_goal_reading(scenario, goal, reading, decimals, a).text;
}

QvShownChange qv_reading_change(const QvShownReading &from, const QvShownReading &to)
{
    u32 d = from.decimals > to.decimals ? from.decimals : to.decimals;
    // A reading that is not finite gives a change of zero, which prints without a sign and counts
    // as no improvement.
    if (!isfinite(from.value) || !isfinite(to.value)) return {0, 0};
    // Rounding again removes the binary remainder of the subtraction, so 64.8 - 62 is 2.8 and not
    // a hair beside it; from 29 to "<60" it is 59.5 - 29 = 30.5.
    return {rounded(to.value - from.value, d), d};
}

QvShownChange qv_shown_change(u32 scenario, const QvObjective *goal, f32 from, f32 to)
{
    // The null allocators skip the texts, since only the numbers and their decimals are used here.
    return qv_reading_change(qv_shown_goal_reading(scenario, goal, from, 0, nullptr),
                             qv_shown_goal_reading(scenario, goal, to, 0, nullptr));
}

bool qv_change_is_better(const QvObjective *goal, QvShownChange change)
{
    // The test groups as (goal && is_limit(goal)), so a missing goal takes the upward branch. A
    // change of zero is never better.
    return goal && is_limit(goal) ? change.points < 0 : change.points > 0;
}

String qv_format_goal_value(u32 scenario, u32 kind, f32 value, const QvObjective *goal, u32 decimals, Allocator *a)
{
    String reading = qv_format_goal_reading(scenario, goal, value, decimals, a);
    // The kind picks the noun and the unit while the goal shapes only the reading, so the two
    // should agree when a goal is given.
    return fmt_alloc(a, "% %%", qv_goal_metric_noun(scenario, kind), reading, unit_of(kind));
}

String qv_format_goal_value_target(u32 scenario, u32 kind, f32 value, const QvObjective *goal, Allocator *a,
                                   const QvObjective *reading_goal)
{
    // reading_goal affects only how the value prints; the bracket added below still quotes the
    // threshold of goal.
    String v = qv_format_goal_value(scenario, kind, value, reading_goal ? reading_goal : goal, 0, a);
    if (!goal) return v;
    if (!percent_kind(kind)) return fmt_alloc(a, "% (limit %)", v, whole(goal->threshold));
    return fmt_alloc(a, "% (needs %%)", v, whole(goal->threshold), '%');
}

String qv_format_goal_requirement(Allocator *a, const QvObjective *goal)
{
    if (!goal) return fmt_alloc(a, "");
    String metric = qv_format_metric(a, (u32)goal->kind, goal->threshold);
    if (is_limit(goal)) return fmt_alloc(a, "Max %", metric);
    // A range test that relies on town, bridge and forest having consecutive values; a new kind
    // placed among them would be worded "Keep" too.
    if (goal->kind >= QV_GOAL_TOWN && goal->kind <= QV_GOAL_FOREST) return fmt_alloc(a, "Keep %+", metric);
    return fmt_alloc(a, "Goal %+", metric);
}

String qv_format_goal_value_near(u32 scenario, const QvObjective *goal, f32 value, Allocator *a)
{
    // No goal means no kind to go by, so the value is printed as kind 0, a percentage.
    if (!goal) return qv_format_metric(a, 0, value);
    return fmt_alloc(a, "%%", qv_format_goal_reading(scenario, goal, value, 0, a), unit_of((u32)goal->kind));
}

// The unit after a whole number of points, with its space: " pt"/" pts", in full " point"/
// " points", or none.
static const char *points_unit(f64 n, u32 style)
{
    // Expects the number as printed, so that wording and figure agree. The sign is ignored: -1 is
    // singular, while 0 and 1.5 are plural.
    bool one = fabs(n) == 1;
    if (style == 0) return one ? " pt" : " pts";
    if (style == 1) return one ? " point" : " points";
    return "";
}

String qv_format_points(Allocator *a, f32 count, const char *noun)
{
    StringBuilder sb;
    sb_create(&sb, 32, a);
    qv_append_points(&sb, count, noun);
    // The String points at the builder's data without another copy, so it lasts only as long as
    // the memory behind the allocator.
    return String{sb_data(&sb), (u32)sb_len(&sb)};
}

void qv_append_points(StringBuilder *sb, f32 count, const char *noun)
{
    bool named = noun && noun[0];
    // The unit follows the rounded count: 1.4 prints as "1" and so takes " point", not " points".
    sb_appendf(sb, "%%%%", whole(count), named ? " " : "", named ? noun : "", points_unit(qv_shown_number(count, 0), 1));
}

// The size of a change as it prints: at its decimals, then at the fewest that print it alike
// ("+2", "+30.6").
struct ChangeSize {
    // The magnitude, already rounded; callers put the sign back from the change itself.
    f64 m;
    u32 decimals;
};
static ChangeSize change_size(QvShownChange c)
{
    u32 d = c.decimals < 6 ? c.decimals : 6;
    // The loop then drops decimals while the number stays equal: 30.6 held at two decimals goes
    // down to one, because none would make it 31, and 2 held at one decimal goes down to none.
    // Exact comparison works since both sides are the nearest double to the same decimal number.
    f64 m = rounded(fabs(c.points), d);
    while (d > 0 && rounded(m, d - 1) == m) d--;
    return {m, d};
}

static FmtArg size_arg(ChangeSize z) { return fmt_prec((f32)z.m, (u8)z.decimals); }

u64 qv_points_change_text(char *out, u64 capacity, QvShownChange change, const char *noun)
{
    ChangeSize z = change_size(change);
    // The sign comes back after rounding, so a change that rounds to 0 gets neither "+" nor "-".
    f64 n = change.points < 0 ? -z.m : z.m;
    bool named = noun && noun[0];
    // A null noun gives the short " pt"/" pts", a word gives the full " point"/" points" after it,
    // and an empty noun gives no unit: "-2 pts", "-2 farm points", "-2".
    return fmt_buf(out, capacity, "%%%%%", n > 0 ? "+" : n < 0 ? "-" : "", size_arg(z), named ? " " : "",
                   named ? noun : "", points_unit(n, !noun ? 0 : named ? 1 : 2));
}

String qv_format_points_change(Allocator *a, QvShownChange change, const char *noun)
{
    char text[96];
    u64 n = qv_points_change_text(text, sizeof text, change, noun);
    // The text is built on the stack, so it is copied into the allocator's memory before the
    // buffer goes away.
    return fmt_alloc(a, "%", String{text, (u32)n});
}

String qv_format_change_size(Allocator *a, QvShownChange change) { return fmt_alloc(a, "%", size_arg(change_size(change))); }

String qv_format_points(Allocator *a, QvShownChange change, const char *noun)
{
    ChangeSize z = change_size(change);
    bool named = noun && noun[0];
    // The size carries no sign, so the sentence around it has to say which way the change went, as
    // qv_format_effect_delta does with "saved" or "lost".
    return fmt_alloc(a, "%%%%", size_arg(z), named ? " " : "", named ? noun : "", points_unit(z.m, 1));
}

String qv_not_saved_text(Allocator *a)
{
    const char *why = qv_progress_save_problem();
    // An empty problem text means there is nothing to report, and the caller gets an empty String
    // it can test by length.
    if (!why[0]) return String{"", 0};
    return fmt_alloc(a, "Your progress is not being saved: %. The next filing tries again.", why);
}

// A file's name and its folder, for a sentence; a bare name lies in the working folder.
static void name_and_folder(const char *path, String *name, String *folder)
{
    const char *slash = strrchr(path, '/');
    *name = slash ? String{slash + 1, (u32)strlen(slash + 1)} : String{path, (u32)strlen(path)};
    *folder = slash ? String{path, (u32)(slash - path)} : String{"the working folder", 18};
    // For a file directly under the root the slash is the first character and the folder would
    // come out empty, so it is named "/".
    if (slash == path) *folder = String{"/", 1};
}

String qv_career_damage_text(const QvProgressDamage *d, Allocator *a)
{
    if (d->kind == QV_DAMAGE_NONE) return String{"", 0};
    static const char *const from_backup = "loaded from its backup (it may lack the last filing).";
    static const char *const odd = "Your career file held records that could not be right:";
    String what;
    // Picks the opening sentence by the kind of damage; a kind not named here ends in the last two
    // branches, which speak of records that could not be right. What follows adds where the
    // damaged bytes are.
    if (d->kind == QV_DAMAGE_BACKUP) {
        what = fmt_alloc(a, "Your career file was damaged: %", from_backup);
    } else if (d->kind == QV_DAMAGE_PART) {
        // The first filler carries the verb with it, "was" for the file alone and "and its backup
        // were" for both, so the sentence stays grammatical either way.
        what = fmt_alloc(a, "Your career file % damaged: kept % of % shifts approved, as far as % could be read.",
                         d->part_of_backup ? "and its backup were" : "was", d->approved, (u32)QV_CASE_FILES,
                         d->part_of_backup ? "the backup" : "it");
    } else if (d->kind == QV_DAMAGE_AFRESH) {
        // A kept copy of the backup is the sign that a backup existed but could not be read;
        // without one the text says there was no usable backup.
        what = fmt_alloc(a, "Your career file % started afresh.",
                         d->kept_backup[0] ? "and its backup could not be read:" : "was damaged and had no usable backup:");
    } else if (d->backup_whole) {
        what = fmt_alloc(a, "% %", odd, from_backup);
    } else {
        // The length beside a literal is counted by hand and must change with its words.
        String mended = d->restored ? fmt_alloc(a, "% restored from its backup", d->restored) : String{"they were cleared", 17};
        what = fmt_alloc(a, "% %; kept % of % shifts approved.", odd, mended, d->approved, (u32)QV_CASE_FILES);
    }
    String name, folder, backup_name, backup_folder;
    // With neither copy made, the sentence names the original file, which is still in its place.
    if (!d->kept[0] && !d->kept_backup[0]) {
        name_and_folder(d->path, &name, &folder);
        return fmt_alloc(a, "% The damaged file could not be copied aside: it stays as % in %.", what, name, folder);
    }
    name_and_folder(d->kept[0] ? d->kept : d->kept_backup, &name, &folder);
    // With just one copy kept, name and folder already belong to that one, whichever of the two it
    // is.
    if (!d->kept[0] || !d->kept_backup[0]) return fmt_alloc(a, "% Damaged copy kept as % in %.", what, name, folder);
    name_and_folder(d->kept_backup, &backup_name, &backup_folder);
    return fmt_alloc(a, "% Damaged copies kept as % and % in %.", what, name, backup_name, folder);
}

String qv_format_effect_delta(u32 scenario, u32 kind, QvShownChange change, Allocator *a)
{
    ChangeSize z = change_size(change);
    // Tests the size as printed, so a change too small to show reads as no change instead of as 0
    // points.
    if (z.m == 0) return fmt_alloc(a, "no change to the %", qv_goal_metric_noun(scenario, kind));
    // Positive means better, and for the gauge better is lower: a change of +3 reads "peak gauge 3
    // lower".
    if (kind == QV_GOAL_PEAK_GAUGE) return fmt_alloc(a, "peak gauge % %", size_arg(z), change.points > 0 ? "lower" : "higher");
    if (kind == QV_GOAL_FARM) return qv_format_points_change(a, change, "farm");
    return fmt_alloc(a, "% of % %", qv_format_points(a, change, nullptr), qv_goal_metric_noun(scenario, kind),
                     change.points > 0 ? "saved" : "lost");
}

static String clock_text(Allocator *a, u64 minutes, u64 seconds)
{
    // Only the seconds are padded to two digits: 2 and 6 give "2:06".
    return fmt_alloc(a, "%:%%", minutes, seconds < 10 ? "0" : "", seconds);
}

String qv_format_seconds_clock_in(Allocator *a, f32 seconds)
{
    // A started second shows whole, so a countdown never reads 0:00 while time is left.
    f64 t = (f64)seconds + 0.999;
    // Written as a negated test so that NaN also becomes 0; converting NaN to an integer would be
    // undefined.
    if (!(t > 0)) t = 0;
    // Keeps the conversion to u64 in range for huge or infinite input.
    if (t > 1e15) t = 1e15;
    // 125.2 becomes 126.199 and is cut to 126, shown as "2:06"; exactly 60 becomes 60.999 and
    // still reads "1:00".
    u64 s = (u64)t;
    return clock_text(a, s / 60, s % 60);
}

String qv_format_seconds_clock(QvHudBuildContext *ctx, f32 seconds)
{
    return qv_format_seconds_clock_in(&ctx->scratch, seconds);
}

// Ten ticks make a second and 600 a minute. Integer division cuts off a started second, so 3605
// ticks read "6:00", unlike the countdown clock, which rounds up.
String qv_format_tick_clock(u32 ticks, Allocator *a) { return clock_text(a, ticks / 600, (ticks / 10) % 60); }

// Text made with this allocator sits in scratch memory: use it or copy it before that arena is
// reset.
static Allocator lane_scratch()
{
    Allocator a;
    arena_allocator(&a, scratch_arena(nullptr));
    return a;
}

String qv_format_capitalized(const char *text)
{
    Allocator a = lane_scratch();
    String s = fmt_alloc(&a, "%", text ? text : "");
    // Writing through the cast is allowed because the bytes are the fresh copy made above, not the
    // caller's text, which may be a literal. Only a to z change, so other bytes stay as they are.
    if (s.len > 0 && s.value[0] >= 'a' && s.value[0] <= 'z') ((char *)s.value)[0] = (char)(s.value[0] - 'a' + 'A');
    return s;
}

String qv_nearest_farm_phrase(const QvWorld *w, f32 column, f32 row, u32 upper)
{
    i32 best_c = -1, best_r = -1;
    f32 best = 0;
    for (i32 r = 0; r < QV_ROWS; r++)
        for (i32 c = 0; c < QV_COLS; c++) {
            if (w->cells.kind[r][c] != QV_TILE_FARM) continue;
            // Distances run to the middle of a cell, hence the half added to its column and row.
            f32 dx = column - ((f32)c + 0.5f), dy = row - ((f32)r + 0.5f);
            // The squared distance is enough for finding the nearest and saves the square root.
            f32 d = dx * dx + dy * dy;
            // best_c below 0 means no farm found yet. The strict comparison keeps the first of two
            // equally near farms, in order of rows and then columns.
            if (best_c < 0 || d < best) {
                best = d;
                best_c = c;
                best_r = r;
            }
        }
    const char *name = best_c >= 0 ? qv_place_name(w, best_c, best_r) : "the farms";
    Allocator a = lane_scratch();
    // A name that begins with a lower-case t, such as "the farms", is taken to bring its own
    // article; others get "the " in front. The '\0' goes in as a character so that the text can
    // also be used as a C string.
    String s = fmt_alloc(&a, "%%%", name[0] == 't' ? "" : "the ", name, '\0');
    if (s.len > 0) s.len -= 1; // the NUL stays behind the text
    if (upper)
        for (u32 i = 0; i < s.len; i++)
            if (s.value[i] >= 'a' && s.value[i] <= 'z') ((char *)s.value)[i] = (char)(s.value[i] - 'a' + 'A');
    return s;
}

const char *qv_compass_name(f32 x, f32 y)
{
    f32 ax = fabsf(x), ay = fabsf(y);
    // Without this test a zero vector would fail both comparisons below and come out as "west".
    if (ax < 0.00001f && ay < 0.00001f) return "nowhere";
    // 0.4142 is the tangent of 22.5 degrees, half of one of the eight sectors. For (1, -0.5) both
    // tests hold and the answer is "north-east"; for (1, 0.3) only wide holds and it is "east".
    bool steep = ay > 0.4142f * ax, wide = ax > 0.4142f * ay;
    if (steep && wide) {
        if (y < 0) return x > 0 ? "north-east" : "north-west";
        return x > 0 ? "south-east" : "south-west";
    }
    if (steep) return y < 0 ? "north" : "south";
    return x > 0 ? "east" : "west";
}

// The remainder of a negative number is negative in C++, so 26 is added and the remainder taken
// again: -1 gives 'Z' and 27 gives 'B'.
char qv_cloud_letter(i32 label) { return (char)('A' + ((label % 26) + 26) % 26); }

String qv_cloud_name(const QvWorld *w, i32 label, Allocator *a, u32 upper)
{
    bool storm = qv_cloud_is_storm(w, label);
    const char *word = upper ? (storm ? "STORM" : "CLOUD") : (storm ? "Storm" : "Cloud");
    return fmt_alloc(a, "% %", word, qv_cloud_letter(label));
}

String qv_order_place_words(const QvWorld *w, i32 kind, f32 x, f32 y, Allocator *a)
{
    return qv_place_words(w, x, y, kind == QV_ORDER_GUST ? "at" : "over", a);
}

String qv_format_clock_left(const QvWorld *w, u32 tick, Allocator *a)
{
    // A world whose shift length is 0 falls back on the standard length.
    u32 length = w->shift_ticks ? w->shift_ticks : (u32)QV_SHIFT_TICKS;
    // The comparison comes first because the unsigned subtraction would wrap once the tick is past
    // the end. 1080 ticks left are 108 seconds, shown as "1:48".
    return qv_format_seconds_clock_in(a, tick < length ? (f32)(length - tick) * 0.1f : 0.0f);
}

static const char *cell_name(const QvWorld *w, f32 x, f32 y)
{
    return qv_place_name(w, qv_floor_cell(x), qv_floor_cell(y));
}

String qv_order_label(const QvWorld *w, const QvOrder *o, Allocator *a)
{
    switch (o->kind) {
    case QV_ORDER_RAIN: {
        // The cloud may no longer be found by its id, in which case the label leaves it out.
        const QvCloud *c = qv_cloud_by_id(w, o->cloud);
        if (c) return fmt_alloc(a, "Rain Release on %", qv_cloud_name(w, c->label, a));
        return fmt_alloc(a, "Rain Release");
    }
    case QV_ORDER_GUST: return fmt_alloc(a, "Gust at %", cell_name(w, o->aim_x, o->aim_y));
    case QV_ORDER_SUN: return fmt_alloc(a, "Sunshine over %", cell_name(w, o->aim_x, o->aim_y));
    default: return fmt_alloc(a, "Order");
    }
}

// Where the review found the receipt's order acted: the same point its evidence line names. Orders
// filed in one paused moment share a tick, so the tick alone cannot tell them apart.
static bool reviewed_place(const QvGame *g, const QvOrderReceipt *r, f32 *x, f32 *y)
{
    const QvReviewState &rv = g->review;
    for (u32 i = 0; i < qv_count(rv.count, QV_MAX_REVIEWS); i++) {
        const QvOrderReview &e = rv.records[i];
        if (!e.applied || e.filed_tick != r->filed_tick || !qv_order_equal(&e.order, &r->order)) continue;
        *x = e.aim_x;
        *y = e.aim_y;
        return true;
    }
    // x and y are untouched when nothing matches, so the caller's own starting point stands.
    return false;
}

String qv_order_place_label(QvHudBuildContext *ctx, const QvOrderReceipt *r)
{
    const QvWorld *w = &ctx->game->world;
    const QvOrder &o = r->order;
    f32 x = o.aim_x, y = o.aim_y;
    bool reviewed = reviewed_place(ctx->game, r, &x, &y);
    // best is the distance in ticks to the closest trace found, and -1 means none. A place from
    // the review sets it to 0 and skips the log.
    i64 best = reviewed ? 0 : -1;
    for (u32 i = 0; !reviewed && i < qv_count(w->log_count, QV_MAX_LOG); i++) {
        const QvLogEntry &e = w->log[i];
        // The size test must come before the cast: NaN or a huge value cannot be converted to an
        // integer safely.
        if (e.kind != QV_LOG_ORDER || !(fabsf(e.value) < 1e9f) || (i64)e.value != o.kind) continue;
        // Widened to signed first, because a log entry may lie before the filing and an unsigned
        // difference would wrap.
        i64 d = (i64)e.tick - (i64)r->filed_tick;
        if (d < 0) d = -d;
        // An entry counts within two ticks of the filing, and only a strictly closer one replaces
        // the last; of entries at 99 and 101 for a filing at 100, the one earlier in the log
        // stays.
        if (d > 2 || (best >= 0 && d >= best)) continue;
        best = d;
        x = e.a;
        y = e.b;
    }
    // Other orders fall back on their own aim point when no trace was found; a rain order instead
    // admits below that its place is not recorded.
    if (o.kind != QV_ORDER_RAIN) return qv_order_place_words(w, o.kind, x, y, &ctx->scratch);

    const QvHudState *s = ctx->state;
    i32 label = -1;
    // The label kept by the HUD is asked first; the world's cloud is only the second source, and
    // with neither the text says "a cloud".
    bool lettered = qv_order_rain_ring_label(s, o.cloud, &label);
    if (!lettered) {
        const QvCloud *c = qv_cloud_by_id(w, o.cloud);
        if (c) {
            label = c->label;
            lettered = true;
        }
    }
    String place = best >= 0 ? qv_order_place_words(w, o.kind, x, y, &ctx->scratch) : String{"(place not recorded)", 20};
    if (lettered) return fmt_alloc(&ctx->scratch, "% %", qv_cloud_name(w, label, &ctx->scratch), place);
    return fmt_alloc(&ctx->scratch, "a cloud %", place);
}

String qv_goal_rule_sentence(const QvObjective *goal, Allocator *a)
{
    FmtArg t = whole(goal->threshold);
    // The bridge and the peak gauge need the region's words, so here they get the fallback
    // sentence; callers that may hold those kinds use qv_goal_rule_text.
    switch (goal->kind) {
    case QV_GOAL_FARM: return fmt_alloc(a, "Finish the shift with average farm moisture at %% or more.", t, '%');
    case QV_GOAL_TOWN: return fmt_alloc(a, "Keep town health at %% or more. Damage cannot be repaired.", t, '%');
    case QV_GOAL_FOREST:
        return fmt_alloc(a, "Preserve at least %% of the forest. Burned forest does not regrow today.", t, '%');
    case QV_GOAL_DRIEST_DISTRICT:
        return fmt_alloc(a, "Finish with every farm district at %% moisture or more.", t, '%');
    default: return fmt_alloc(a, "Unknown objective.");
    }
}

String qv_goal_rule_text(u32 scenario, const QvObjective *goal, Allocator *a)
{
    QvRegionTerms terms;
    qv_region_terms(&terms, scenario);
    FmtArg t = whole(goal->threshold);
    // These two kinds must be handled before the call at the end, which would answer "Unknown
    // objective." for them.
    if (goal->kind == QV_GOAL_BRIDGE)
        return fmt_alloc(a, "Keep % health at %% or more. Damage cannot be repaired.", terms.bridge, t, '%');
    if (goal->kind == QV_GOAL_PEAK_GAUGE)
        return fmt_alloc(a, "Never let the % exceed %. This limit cannot be recovered after a breach.", terms.gauge, t);
    return qv_goal_rule_sentence(goal, a);
}

// ---- medals ----

struct MedalWord {
    const char *name;
    UIColor color;
};
// Indexed by tier, so the order must follow the tier values from 0 to 4. The first entry also
// serves any value out of range.
static const MedalWord k_medals[5] = {
    {"UNFILED", {96, 86, 74, 255}},       {"NOT APPROVED", {188, 52, 42, 255}}, {"APPROVED", {46, 132, 80, 255}},
    {"COMMENDED", {176, 128, 24, 255}},   {"DISTINGUISHED", {86, 70, 160, 255}},
};

const char *qv_medal_name(u32 tier) { return k_medals[tier < 5 ? tier : 0].name; }

UIColor qv_medal_color(u32 tier) { return k_medals[tier < 5 ? tier : 0].color; }

void qv_append_goal_phrase(StringBuilder *sb, u32 case_file, const QvMedalCriterion *c)
{
    FmtArg t = whole(c->threshold);
    QvRegionTerms terms;
    qv_region_terms(&terms, case_file);
    switch (c->kind) {
    case QV_GOAL_FARM: sb_appendf(sb, "farms %%+ at closing", t, '%'); break;
    case QV_GOAL_TOWN: sb_appendf(sb, "town %%+", t, '%'); break;
    case QV_GOAL_BRIDGE:
        // A need of 100 or more leaves no room for damage, so it is put in words instead of as
        // "100%+".
        if (c->threshold >= 100) sb_appendf(sb, "% undamaged", terms.bridge);
        else sb_appendf(sb, "% %%+", terms.bridge, t, '%');
        break;
    case QV_GOAL_FOREST: sb_appendf(sb, "forest %%+", t, '%'); break;
    case QV_GOAL_PEAK_GAUGE:
        // Only limits up to 100 carry the note about flooding; a higher limit prints just its
        // number.
        if (c->threshold > 100) sb_appendf(sb, "gauge never above %", t);
        else sb_appendf(sb, "gauge never above % (no flooding)", t);
        break;
    case QV_GOAL_DRIEST_DISTRICT: sb_appendf(sb, "every farm district %%+", t, '%'); break;
    default: break;
    }
}

String qv_medal_criteria_text(u32 case_file, u32 tier, Allocator *a)
{
    StringBuilder sb;
    sb_create(&sb, 160, a);
    // The first medal tier has a fixed sentence, so its criteria are not looked up.
    if (tier == QV_MEDAL_APPROVED) {
        sb_append_cstr(&sb, "Approved: meet every required objective. Any budget spent is fine.");
        return String{sb_data(&sb), (u32)sb_len(&sb)};
    }
    QvMedalCriteria m;
    qv_medal_criteria(&m, case_file, tier);
    sb_appendf(&sb, "%: approval and ", tier == QV_MEDAL_DISTINGUISHED ? "Distinguished" : "Commended");
    // Holds the count within 0 to 3 before it is used as an index into the criteria.
    i32 count = m.count < 0 ? 0 : m.count > 3 ? 3 : m.count;
    for (i32 i = 0; i < count; i++) {
        // The last phrase is joined with " and " only when no IP clause follows, since that clause
        // brings its own: "farms 65%+ at closing and bridge undamaged", but "farms 65%+ at
        // closing, bridge undamaged and 5 IP unused".
        if (i > 0) sb_append_cstr(&sb, i == count - 1 && m.min_ip_left <= 0 ? " and " : ", ");
        qv_append_goal_phrase(&sb, case_file, &m.criteria[i]);
    }
    if (m.min_ip_left > 0) sb_appendf(&sb, " and % IP unused", m.min_ip_left);
    sb_append_char(&sb, '.');
    return String{sb_data(&sb), (u32)sb_len(&sb)};
}
