// What a measured order did, in words: the result card's headline, sentences, goal status line
// and mission paragraph. Read from the receipts, the game and the filing snapshot each frame.
#include "weather/hud/qv_hud_overlay.h"

#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_goals.h"

#include <math.h>

// Puts a receipt's readings into words by setting two of its records side by side: the forecast
// without the order against either the forecast with it or what was measured. Each composer picks
// one goal, reads the same metric from both records and prints both through the goals panel's
// formatting, taking the change from the printed values so that the numbers in a sentence agree.
// The receipts lie in a ring that is walked back from the newest. Returned text is built in the
// caller's allocator and lives no longer than that memory.
static FmtArg whole(f32 v) { return fmt_prec(v, 0); }

// A goal kind's reading as the goals panel prints it, with its noun: "farms 62%", "farms <60%".
static String goal_value(const QvGame *g, u32 kind, f32 v, Allocator *a)
{
    return qv_format_goal_value(g->world.scenario, kind, v, qv_find_objective(&g->world, kind), 0, a);
}

// The change of a goal kind between two readings as goal_value prints them.
static QvShownChange goal_change(const QvGame *g, u32 kind, f32 from, f32 to)
{
    return qv_shown_change(g->world.scenario, qv_find_objective(&g->world, kind), from, to);
}

// Once a later order has superseded the receipt, the measured state is no longer the work of one
// order, so the sentence speaks of them jointly.
static const char *who(const QvOrderReceipt *r) { return r->superseded ? "your orders" : "this order"; }

static const char *water_word(u32 scenario)
{
    QvRegionTerms t;
    return qv_region_terms(&t, scenario)->water;
}

// The clock at the measurement and the seconds since the order.
static void window_words(const QvGame *g, const QvOrderReceipt *r, Allocator *a, String *clock, FmtArg *seconds)
{
    *clock = qv_format_clock_left(&g->world, r->measured_tick, a);
    *seconds = whole((f32)(((f64)r->measured_tick - (f64)r->filed_tick) * 0.1));
}

// Looks for the strongest claim the measurement supports, in a fixed order: a flood avoided, a
// fire put out, then damage or forest loss prevented. On false the three outputs are left as the
// caller set them, and the card falls back to the plain result sentences.
bool qv_order_measured_text(QvHudBuildContext *ctx, const QvOrderReceipt *r, String *headline, String *sentence,
                            i32 *kind)
{
    const QvGame *g = ctx->game;
    Allocator *a = &ctx->scratch;
    u32 scenario = g->world.scenario;
    const QvGoalReadings &without = r->without_order, &seen = r->measured_readings;
    String clock;
    FmtArg secs;
    // A tick is a tenth of a second, so a receipt filed at tick 400 and measured at tick 700 reads
    // "30 s after the order".
    window_words(g, r, a, &clock, &secs);
    // The gauge floods at 100, so a forecast of exactly 100 counts as a flood and a measured 100
    // does not count as avoided. A forecast of 104 against a measured 92 takes this branch.
    if (r->peak_without >= 100 && r->measured_peak < 100) {
        *headline = string_cstr("FLOOD AVOIDED IN THIS WINDOW");
        *sentence = fmt_alloc(a, "Measured at % on the clock (% s after the order): the % peaked at %. Without %, % "
                                 "(floods at %).",
                              clock, secs, water_word(scenario), whole(r->measured_peak), who(r),
                              whole(r->peak_without), 100);
        *kind = QV_GOAL_PEAK_GAUGE;
        return true;
    }
    // Skipped when tiles were forecast to burn and none do: the fire headline below then wins even
    // if the town was also spared several points.
    if (without.burning == 0 || seen.burning > 0) {
        // Positive means the measured state is healthier than the forecast without the order.
        f32 town = seen.town_health - without.town_health, bridge = seen.bridge_health - without.bridge_health;
        i32 k;
        const char *word;
        // Less than two points is not claimed as prevention. The larger saving is named and a tie
        // goes to the town: town 1 and bridge 3 give the bridge, 5 and 5 give the town.
        if (town >= 2 || bridge >= 2) {
            bool town_wins = town >= bridge;
            k = town_wins ? QV_GOAL_TOWN : QV_GOAL_BRIDGE;
            word = town_wins ? "TOWN DAMAGE" : qv_scenario_is_coast(scenario) ? "QUAY BRIDGE DAMAGE" : "BRIDGE DAMAGE";
        } else {
            // The forest is tried after both structures have missed the two-point mark. Failing
            // here too means there is nothing to celebrate.
            if (seen.forest_preserved - without.forest_preserved < 2) return false;
            k = QV_GOAL_FOREST;
            word = "FOREST LOSS";
        }
        f32 value_seen = qv_metric_of_record(&seen, r->measured_peak, (u32)k);
        f32 value_without = qv_metric_of_record(&without, r->peak_without, (u32)k);
        // The points between the two readings the sentence gives, as they read.
        const QvObjective *goal = qv_find_objective(&g->world, (u32)k);
        *headline = fmt_alloc(a, "% % OF % PREVENTED",
                              qv_format_change_size(a, goal_change(g, (u32)k, value_without, value_seen)), "PTS", word);
        *sentence = fmt_alloc(a, "Measured at % on the clock (% s after the order): % stood at %. Without %, %.", clock,
                              secs, qv_goal_short_label(scenario, (u32)k), qv_format_goal_value_near(scenario, goal, value_seen, a),
                              who(r), qv_format_goal_value_near(scenario, goal, value_without, a));
        *kind = k;
        return true;
    }
    *headline = string_cstr("FIRE OUT IN THIS WINDOW");
    *sentence = fmt_alloc(a, "Measured at % on the clock (% s after the order): no tiles burning. Without %, % % "
                             "forecast.",
                          clock, secs, who(r), without.burning, without.burning == 1 ? "was" : "were");
    *kind = QV_GOAL_FOREST;
    return true;
}

static const char *kind_name(i32 kind)
{
    switch (kind) {
    case QV_ORDER_RAIN: return "Rain Release";
    case QV_ORDER_GUST: return "Gust";
    case QV_ORDER_SUN: return "Sunshine";
    default: return "Order";
    }
}

// k counts back from the newest, 0 being the newest itself. It must stay below the number of
// receipts held, or the unsigned subtraction wraps and picks an unrelated slot.
static const QvOrderReceipt *nth_newest(const QvGame *g, u32 k)
{
    return &g->receipts[(g->receipt_count - 1 - k) % QV_RECEIPT_RING];
}

// An improvement is positive: lower is better for the peak gauge. Between the two readings as
// the sentence prints them, so "+ 26" stands beside "63%" and "37%".
static QvShownChange improvement(const QvGame *g, u32 kind, f32 from, f32 to)
{
    QvShownChange d = goal_change(g, kind, from, to);
    // Only the sign of the points turns: a peak falling from 63 to 37 is a change of -26 and an
    // improvement of 26.
    if (kind == QV_GOAL_PEAK_GAUGE) d.points = -d.points;
    return d;
}

// Reports the group of receipt k as one result, measured against the forecast made before its
// oldest order. Empty when the group has fewer than two orders to name or its oldest receipt is
// not measured; the caller then tells the single order.
String qv_orders_result_text(const QvGame *g, u32 k, Allocator *a)
{
    u32 n = g->receipt_count < QV_RECEIPT_RING ? g->receipt_count : (u32)QV_RECEIPT_RING;
    // The range test has to come first: with no receipts at all it keeps nth_newest from being
    // called.
    if (k >= n || !nth_newest(g, k)->active) return String{};
    u32 group = nth_newest(g, k)->group;
    const QvOrderReceipt *anchor = nullptr;
    // Runs on without a break so that the last match, the oldest receipt of the group still in the
    // ring, becomes the anchor. Its forecast without the order holds none of the group's effects.
    for (u32 i = k; i < n; i++) {
        const QvOrderReceipt *r = nth_newest(g, i);
        if (r->active && r->group == group) anchor = r;
    }
    if (!anchor || !anchor->measured) return String{};
    StringBuilder sb;
    sb_create(&sb, 256, a);
    u32 names = 0;
    // Counts down from the oldest so the names read in filing order, as in "Rain Release + Gust".
    for (u32 i = n; i-- > 0;) {
        const QvOrderReceipt *r = nth_newest(g, i);
        // An order that took effect after the anchor was measured cannot have shaped that reading,
        // so it is not named.
        if (!r->active || r->group != group || r->apply_tick > anchor->measure_tick) continue;
        sb_appendf(&sb, "%%", names ? " + " : "", kind_name(r->order.kind));
        names++;
    }
    if (names < 2) return String{};
    u32 scenario = g->world.scenario;
    // The goal is chosen once, from the anchor, so that both readings in the sentence are of the
    // same metric.
    u32 kind = (u32)qv_order_key_objective(g, anchor);
    f32 seen = qv_metric_of_record(&anchor->measured_readings, anchor->measured_peak, kind);
    f32 without = qv_metric_of_record(&anchor->without_order, anchor->peak_without, kind);
    sb_appendf(&sb, " together: % at % left, against % forecast with none of them (%).",
               goal_value(g, kind, seen, a), qv_format_clock_left(&g->world, anchor->measured_tick, a),
               goal_value(g, kind, without, a), qv_format_effect_delta(scenario, kind, improvement(g, kind, without, seen), a));
    return String{sb.data, (u32)sb.len};
}

// Works before and after the measurement: the forecast comes first, then either what was observed
// or the clock time the observation waits for.
String qv_order_result_text(const QvGame *g, const QvOrderReceipt *r, Allocator *a)
{
    if (!r || !r->active) return String{};
    u32 scenario = g->world.scenario;
    u32 kind = (u32)qv_order_key_objective(g, r);
    f32 with = qv_metric_of_record(&r->with_order, r->peak_with, kind);
    f32 without = qv_metric_of_record(&r->without_order, r->peak_without, kind);
    StringBuilder sb;
    sb_create(&sb, 256, a);
    // The clock as it read when the order was filed, as the review gives it.
    sb_appendf(&sb, "% at % left: % forecast (% without it), %. ", qv_order_label(&g->world, &r->order, a),
               qv_format_clock_left(&g->world, r->filed_tick, a), goal_value(g, kind, with, a), goal_value(g, kind, without, a),
               qv_format_effect_delta(scenario, kind, improvement(g, kind, without, with), a));
    if (r->measured) {
        f32 seen = qv_metric_of_record(&r->measured_readings, r->measured_peak, kind);
        sb_appendf(&sb, "Observed: %%.", goal_value(g, kind, seen, a),
                   r->superseded ? ", with later orders in play" : "");
    } else {
        // measure_tick is when the reading is due; measured_tick, used elsewhere, is when it was
        // taken.
        sb_appendf(&sb, "Observing until % left.", qv_format_clock_left(&g->world, r->measure_tick, a));
    }
    return String{sb.data, (u32)sb.len};
}

// Names the goal whose closing forecast the order improved most, with both values and whether it
// passes. Empty when no goal gains a printed point.
String qv_order_goal_status_text(QvHudBuildContext *ctx, const QvOrderReceipt *r)
{
    const QvClosingSnapshot &snap = *qv_order_closing_snapshot(ctx->state);
    // The state holds one closing snapshot, so it is matched to the receipt by its filing tick;
    // otherwise another order's forecast would be told under this one.
    if (!r || !snap.valid || snap.tick != (i32)r->filed_tick) return String{};
    const QvWorld *w = &ctx->game->world;
    u32 n = w->goal_count < QV_MAX_GOALS ? w->goal_count : (u32)QV_MAX_GOALS;
    i32 best = -1;
    f32 best_gain = 0;
    for (u32 i = 0; i < n; i++) {
        // The gain between the two readings as the line prints them.
        f32 d = (f32)qv_shown_change(w->scenario, &w->goals[i], snap.without_order[i], snap.with_order[i]).points;
        // For a limit a fall is the gain: a peak going from 104 to 92 gives 12.
        f32 gain = w->goals[i].direction == QV_AT_MOST ? -d : d;
        // A goal that stays level or worsens is passed over, and on a tie the later goal wins:
        // gains of 4, 0 and 4 choose index 2.
        if (gain > 0 && gain >= best_gain) {
            best = (i32)i;
            best_gain = gain;
        }
    }
    if (best < 0) return String{};
    // Bit i of the missed masks stands for goal i. Missed without the order but not with it reads
    // "now passes"; missed with it reads "still misses".
    u32 bit = 1u << best;
    const char *word = (snap.missed_without & bit) && !(snap.missed_with & bit) ? "now passes"
                       : (snap.missed_with & bit)                               ? "still misses"
                                                                                : "passes";
    Allocator *a = &ctx->scratch;
    const QvObjective *goal = &w->goals[best];
    return fmt_alloc(a, "Closing forecast when filed: % % \xE2\x86\x92 % (%).", qv_goal_short_label(w->scenario, (u32)goal->kind),
                     qv_format_goal_value_near(w->scenario, goal, snap.without_order[best], a),
                     qv_format_goal_value_near(w->scenario, goal, snap.with_order[best], a), word);
}

// Tells how the goal stands now rather than at the measurement, and sets on_track for the card's
// mission chip. A kind outside 0 to 5, or one this world has no goal for, gets the local-benefit
// sentence.
String qv_order_goal_effect_text(QvHudBuildContext *ctx, i32 kind, bool *on_track)
{
    const QvGame *g = ctx->game;
    const QvWorld *w = &g->world;
    Allocator *a = &ctx->scratch;
    *on_track = true;
    const QvObjective *goal = kind >= 0 && kind <= 5 ? qv_find_objective(w, (u32)kind) : nullptr;
    StringBuilder sb;
    sb_create(&sb, 192, a);
    QvWorldReadings now;
    qv_world_readings(&now, w);
    if (goal) {
        // The goal's place in the world's array also indexes the closing forecast's fail bits and
        // values, so the pointer has to come from this same array.
        u32 index = (u32)(goal - w->goals);
        f32 value;
        switch (goal->kind) {
        case QV_GOAL_FARM: value = now.farm_moisture; break;
        case QV_GOAL_TOWN: value = now.town_health; break;
        case QV_GOAL_BRIDGE: value = now.bridge_health; break;
        case QV_GOAL_FOREST: value = now.forest; break;
        // The live gauge may stand above the recorded peak, so the larger of the two is judged.
        case QV_GOAL_PEAK_GAUGE: value = fmaxf(w->peak_gauge, now.gauge); break;
        default: value = qv_goal_metric(w, (u32)goal->kind); break;
        }
        // A value exactly on the threshold meets the goal in both directions.
        bool meets = goal->direction == QV_AT_MOST ? value <= goal->threshold : value >= goal->threshold;
        sb_appendf(&sb, "Goal (% %): now %", qv_goal_short_label(w->scenario, (u32)goal->kind),
                   qv_format_goal_requirement(a, goal), qv_format_goal_value_near(w->scenario, goal, value, a));
        if (g->closing.complete) {
            // With a complete closing forecast the mission is on track only if neither fail mask
            // holds this goal's bit and the live value meets the goal too.
            bool misses = ((g->closing.fail_bits | g->closing.goal_fail_bits) >> index) & 1u;
            *on_track = !misses && meets;
            sb_appendf(&sb, ", closing forecast % \xC2\xB7 %", qv_format_goal_value_near(w->scenario, goal, g->closing.goal_values[index], a),
                       misses ? "still MISSES" : "on track, not yet secured");
        } else {
            *on_track = meets;
        }
        sb_append_cstr(&sb, ".");
    } else {
        sb_append_cstr(&sb, "A local benefit; it does not by itself secure a goal.");
    }
    // Burning tiles, like a gauge at 100 or more below, put the mission at risk even when the goal
    // itself is met.
    if (w->readings.burning > 0) {
        sb_appendf(&sb, " % tile% burning now.", w->readings.burning, qv_plural_s(w->readings.burning));
        *on_track = false;
    }
    if (now.gauge >= 100) {
        sb_appendf(&sb, " The % is flooding now.", water_word(w->scenario));
        *on_track = false;
    }
    return String{sb.data, (u32)sb.len};
}
