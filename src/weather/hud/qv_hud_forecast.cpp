// The forecast panel: its states, the default body (gauge rows, sentence, 30-second warnings,
// footer with the map key), the route block of the first shift's gust steps, the compare table
// and the sentences that word what an order changes.
#include "weather/hud/qv_hud_forecast.h"

#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "weather/hud/qv_hud_desk.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_goals.h"

#include <math.h>
#include <string.h>

// Declares the forecast panel each frame from the world's readings and from forecast results: near
// without an order, near_order with it, and the closing pair. qv_hud_forecast first condenses
// game, guide and preview state into one PanelState, and that record chooses between the compare
// table, the gust route block and the gauge rows. Goal changes are measured between readings as
// they print, so the words agree with the numbers beside them. qv_hud_reveal_timer keeps the last
// matching preview across frames, and the panel reads the flags it leaves. Formatted strings are
// built in the context's scratch allocator.
static const UIColor k_white{236, 238, 230, 255};
static const UIColor k_muted{176, 194, 202, 255};
static const UIColor k_dim{152, 172, 184, 255};
static const UIColor k_amber{240, 200, 112, 255};
static const UIColor k_green{128, 212, 156, 255};
static const UIColor k_orange{236, 152, 92, 255};
static const UIColor k_red{228, 92, 80, 255};
static const UIColor k_rule{62, 98, 118, 255};
static const UIColor k_tint{240, 200, 112, 30};

static const char k_arrow_up[] = "\xE2\x86\x91";
static const char k_arrow_down[] = "\xE2\x86\x93";

static FmtArg whole(f32 v) { return fmt_prec(v, 0); }

static void para(QvHudBuildContext *ctx, String t, f32 size, const UIColor *c, u16 weight)
{
    qv_hud_paragraph(ctx, t.value, t.len, size, c, weight);
}

static u32 goal_count(const QvGame *g) { return qv_count(g->world.goal_count, QV_MAX_GOALS); }

static bool at_most(const QvObjective &o) { return o.direction == QV_AT_MOST; }

// The threshold itself passes in both directions: a limit of 80 is still met at 80, and so is a
// minimum of 80.
static bool passes(const QvObjective &o, f32 v) { return at_most(o) ? v <= o.threshold : v >= o.threshold; }

// Goal i owns bit i in both masks, and a bit in either one counts as a miss. With fail_bits 001
// and goal_fail_bits 100 in binary, goals 0 and 2 miss.
static bool misses_at_closing(const QvForecast *f, u32 i) { return ((f->fail_bits | f->goal_fail_bits) >> i) & 1u; }

static StringBuilder builder(QvHudBuildContext *ctx, u64 capacity)
{
    StringBuilder sb;
    sb_create(&sb, capacity, &ctx->scratch);
    return sb;
}

// The length is taken at this moment, so all appending must be finished before the call.
static String built(StringBuilder *sb) { return String{sb_data(sb), (u32)sb_len(sb)}; }

// Zero would read "-"; the one caller asks only for changes of at least 1 in size.
static const char *sign(f32 v) { return v > 0 ? "+" : "-"; }

static String reading(QvHudBuildContext *ctx, u32 kind, f32 v) { return qv_format_metric(&ctx->scratch, kind, v); }

// A goal's reading with its unit, as the goals panel prints it: "<60%", "69.8%".
static String goal_reading(QvHudBuildContext *ctx, const QvObjective &o, f32 v)
{
    return qv_format_goal_value_near(ctx->game->scenario, &o, v, &ctx->scratch);
}

// Index i is used on the goals array unchecked, so callers pass values below goal_count.
static QvShownChange shown_change_of(QvHudBuildContext *ctx, u32 i, f32 from, f32 to)
{
    return qv_shown_change(ctx->game->scenario, &ctx->game->world.goals[i], from, to);
}

// The change of goal i between two of its readings as they print.
static f32 change_of(QvHudBuildContext *ctx, u32 i, f32 from, f32 to) { return (f32)shown_change_of(ctx, i, from, to).points; }

// "+28", "-0.4": the change of goal i between two forecasts, signed, without a unit.
static String bare_change(QvHudBuildContext *ctx, u32 i, const QvForecast *a, const QvForecast *b)
{
    return qv_format_points_change(&ctx->scratch, shown_change_of(ctx, i, a->goal_values[i], b->goal_values[i]), "");
}


// ---- sentences ----

static void append_clause(QvHudBuildContext *ctx, StringBuilder *sb, const QvForecast *without, const QvForecast *with)
{
    // Writes one clause in two halves: the 30-second change between the two results passed in,
    // then the closing change, which is read from the game's own closing pair. It adds no final
    // stop, so the callers punctuate.
    const QvGame *g = ctx->game;
    u32 n = goal_count(g), sc = g->scenario;
    i32 head = -1, worst = -1;
    f32 head_size = 0, worst_gain = 0;
    // Changes between the numbers as the columns show them, so "+28" stands beside "35% -> 63%".
    auto shown_change = [&](const QvForecast *a, const QvForecast *b, u32 i) {
        return change_of(ctx, i, a->goal_values[i], b->goal_values[i]);
    };
    // One pass finds two goals: head, with the largest change either way, and worst, with the
    // largest loss. The strict comparisons leave a tie with the earlier goal. For changes of +28
    // on a minimum goal and +6 on a limit, head is the first and worst is the second with a gain
    // of -6.
    for (u32 i = 0; i < n; i++) {
        f32 d = shown_change(without, with, i);
        // A change too small to show in print counts as 0, so it cannot become the head.
        if (d != 0 && (head < 0 || fabsf(d) > head_size)) {
            head = (i32)i;
            head_size = fabsf(d);
        }
        // For a limit a rise is a loss, so the sign is turned and a negative gain means worse for
        // both kinds of goal.
        f32 gain = at_most(g->world.goals[i]) ? -d : d;
        if (gain < 0 && (worst < 0 || gain < worst_gain)) {
            worst = (i32)i;
            worst_gain = gain;
        }
    }
    if (head < 0) {
        sb_append_cstr(sb, "No change in 30 s");
    } else {
        const QvObjective &o = g->world.goals[head];
        f32 d = shown_change(without, with, (u32)head);
        bool better = at_most(o) ? d < 0 : d > 0;
        sb_appendf(sb, "% % % in 30 s", qv_goal_short_label(sc, (u32)o.kind), bare_change(ctx, (u32)head, without, with),
                   better ? "better" : "worse");
    }
    // When the largest change is itself the worst loss it has already been worded as "worse", so
    // it is not named twice.
    if (worst >= 0 && worst != head) {
        sb_appendf(sb, ", % % worse", qv_goal_short_label(sc, (u32)g->world.goals[worst].kind),
                   bare_change(ctx, (u32)worst, without, with));
    }
    // The closing pair may belong to an earlier order or moment. Until it is current the sentence
    // ends here, without quoting its numbers.
    if (!qv_closing_forecast_is_current(g)) {
        sb_append_cstr(sb, " \xC2\xB7 at closing: updating");
        return;
    }
    const QvForecast *c = &g->closing_free, *w = &g->closing_order;
    i32 pick = -1;
    bool flip = false;
    // A goal whose verdict changes at closing outranks any size of change. The first such goal in
    // list order is taken, and the next loop is then skipped.
    for (u32 i = 0; i < n && pick < 0; i++)
        if (misses_at_closing(c, i) != misses_at_closing(w, i)) {
            pick = (i32)i;
            flip = true;
        }
    f32 pick_size = 0;
    // With no verdict changed, the goal with the largest printed change at closing is the one
    // worth naming.
    for (u32 i = 0; i < n && !flip; i++) {
        f32 d = fabsf(change_of(ctx, i, c->goal_values[i], w->goal_values[i]));
        if (d > 0 && (pick < 0 || d > pick_size)) {
            pick = (i32)i;
            pick_size = d;
        }
    }
    if (pick < 0) {
        sb_append_cstr(sb, " \xC2\xB7 no change at closing");
        return;
    }
    const QvObjective &o = g->world.goals[pick];
    f32 cv = c->goal_values[pick], wv = w->goal_values[pick], d = change_of(ctx, (u32)pick, cv, wv);
    // The head goal was named in the first half of the sentence, so its label is left out when the
    // closing half is about the same goal.
    const char *label = pick == head ? "" : qv_goal_short_label(sc, (u32)o.kind);
    // The change can print as zero when only the verdict flipped; then neither "better" nor
    // "worse" is added.
    const char *verdict = d == 0 ? "" : (at_most(o) ? d < 0 : d > 0) ? " better" : " worse";
    // A reading that misses the goal by under a unit reads "<60%", never as the goal it misses.
    sb_appendf(sb, " \xC2\xB7 %%% \xE2\x86\x92 %% at closing", label, *label ? " " : "",
               qv_format_goal_value_near(ctx->game->scenario, &o, cv, &ctx->scratch),
               qv_format_goal_value_near(ctx->game->scenario, &o, wv, &ctx->scratch), verdict);
    // The verdict is the one with the order. After a flip it gives "now MISSES" or "now PASSES";
    // otherwise it says the goal still passes, or is still over its limit or short of its minimum.
    bool miss = misses_at_closing(w, (u32)pick);
    if (flip)
        sb_appendf(sb, ", now %", miss ? "MISSES" : "PASSES");
    else if (!miss)
        sb_append_cstr(sb, ", still passes");
    else
        sb_appendf(sb, ", still % %", at_most(o) ? "over" : "short of", reading(ctx, (u32)o.kind, o.threshold));
}

String qv_forecast_delta_text(QvHudBuildContext *ctx, const QvForecast *without, const QvForecast *with)
{
    StringBuilder sb = builder(ctx, 192);
    append_clause(ctx, &sb, without, with);
    return built(&sb);
}

String qv_forecast_compare_text(QvHudBuildContext *ctx, const QvForecast *without, const QvForecast *with)
{
    StringBuilder sb = builder(ctx, 192);
    append_clause(ctx, &sb, without, with);
    sb_append_char(&sb, '.');
    // Only hazards the order brings in are named as its fault; one present in both results is left
    // out of the "Careful" list.
    u32 added = with->hazards & ~without->hazards;
    // Each of the four tests below adds at most one item, so four slots are enough. A fifth test
    // needs a fifth slot.
    const char *items[4];
    u32 count = 0;
    // Either bit gives one "flood", so an order that sets both is not listed twice.
    if (added & (QV_HAZ_GAUGE_OVER_100 | QV_HAZ_PEAK_GOAL_FAILS)) items[count++] = "flood";
    if (added & QV_HAZ_BRIDGE_FELL)
        items[count++] = qv_scenario_is_coast(ctx->game->scenario) ? "quay bridge damage" : "bridge damage";
    if (added & QV_HAZ_TOWN_FELL) items[count++] = "town damage";
    if (added & QV_HAZ_BURNED) items[count++] = "fire";
    // The joining word depends on the position. Three items give "Careful: causes flood, town
    // damage and fire", and a single item takes only the opening because i == 0 is tested first.
    for (u32 i = 0; i < count; i++) {
        sb_append_cstr(&sb, i == 0 ? " Careful: causes " : i + 1 == count ? " and " : ", ");
        sb_append_cstr(&sb, items[i]);
    }
    if (count > 0) sb_append_char(&sb, '.');
    // Said only when the order adds none of the listed hazards, so a sentence cannot warn and
    // reassure at once.
    if (count == 0 && (without->hazards & ~with->hazards & 0x4Fu)) sb_append_cstr(&sb, " Clears a forecast hazard.");
    return built(&sb);
}

String qv_forecast_effect_text(QvHudBuildContext *ctx, const QvForecast *without, const QvForecast *with)
{
    const QvGame *g = ctx->game;
    QvRegionTerms terms;
    qv_region_terms(&terms, g->scenario);
    StringBuilder sb = builder(ctx, 384);
    // The same difference taken both ways: cleared holds hazards that only the path without the
    // order has, caused those that only the path with it has. A hazard in both is in neither.
    u32 cleared = without->hazards & ~with->hazards, caused = with->hazards & ~without->hazards;
    // A gauge over 100 is the stronger statement, so the peak limit is mentioned only when the
    // flood bit itself did not change this way.
    if (cleared & QV_HAZ_GAUGE_OVER_100)
        sb_appendf(&sb, "Prevents the predicted % flood. ", terms.water);
    else if (cleared & QV_HAZ_PEAK_GOAL_FAILS)
        sb_appendf(&sb, "Keeps the % under its peak limit. ", terms.water);
    if (cleared & QV_HAZ_BRIDGE_FELL) sb_appendf(&sb, "Spares the % from flood damage. ", terms.bridge);
    if (cleared & QV_HAZ_BURNED) sb_append_cstr(&sb, "Stops the predicted fire. ");
    if (cleared & QV_HAZ_TOWN_FELL) sb_appendf(&sb, "Spares % the predicted damage. ", terms.town);
    if (caused & QV_HAZ_GAUGE_OVER_100)
        sb_appendf(&sb, "Careful: causes a % flood the current path avoids. ", terms.water);
    else if (caused & QV_HAZ_PEAK_GOAL_FAILS)
        sb_appendf(&sb, "Careful: pushes the % past its peak limit. ", terms.water);
    if (caused & QV_HAZ_BRIDGE_FELL) sb_appendf(&sb, "Careful: the % takes flood damage with this order. ", terms.bridge);
    if (caused & QV_HAZ_BURNED) sb_append_cstr(&sb, "Careful: a fire starts with this order. ");
    // The word "flood" is added only if the result with the order also has the gauge over 100;
    // otherwise the cause is left open.
    if (caused & QV_HAZ_TOWN_FELL)
        sb_appendf(&sb, "Careful: % takes %damage with this order. ", terms.town,
                   (with->hazards & QV_HAZ_GAUGE_OVER_100) ? "flood " : "");
    append_clause(ctx, &sb, without, with);
    sb_append_char(&sb, '.');
    const u32 flood = QV_HAZ_GAUGE_OVER_100 | QV_HAZ_PEAK_GOAL_FAILS;
    if ((without->hazards & flood) && (with->hazards & flood)) sb_append_cstr(&sb, " The predicted flood remains.");
    f32 farm = with->end_readings.farm_moisture - without->end_readings.farm_moisture;
    // Farm moisture is reported as a side effect only where no goal grades it, as a farm goal is
    // already part of the clause above. Changes under 1 are dropped.
    if (!qv_find_objective(&g->world, QV_GOAL_FARM) && fabsf(farm) >= 1.0f)
        sb_appendf(&sb, " Side effect: % % farm moisture (not graded here).", sign(farm), whole(fabsf(farm)));
    if (!qv_find_objective(&g->world, QV_GOAL_PEAK_GAUGE) && !((without->hazards | with->hazards) & QV_HAZ_GAUGE_OVER_100)) {
        // The peak cannot fall below what has already happened, so both results are raised to it
        // first. With a peak of 60 so far and results of 55 and 58, both become 60 and no side
        // effect is reported.
        f32 now = fmaxf(g->world.peak_gauge, g->world.gauge);
        f32 d = fmaxf(with->end_peak_gauge, now) - fmaxf(without->end_peak_gauge, now);
        if (fabsf(d) >= 1.0f)
            sb_appendf(&sb, " Side effect: % % %.", qv_goal_short_label(g->scenario, QV_GOAL_PEAK_GAUGE),
                       whole(fabsf(d)), d >= 0 ? "higher" : "lower");
    }
    return built(&sb);
}

String qv_forecast_warning_text(u32 scenario, u32 bit, u32 bits, Allocator *a)
{
    QvRegionTerms t;
    qv_region_terms(&t, scenario);
    switch (bit) {
    case QV_HAZ_GAUGE_OVER_100: return fmt_alloc(a, "% will flood in 30 s", t.water_title);
    case QV_HAZ_BRIDGE_FELL: return fmt_alloc(a, "% will take flood damage in 30 s", t.bridge_title);
    case QV_HAZ_TOWN_FELL:
        // The bits name the cause of the town's damage: flood is tested before fire, and with
        // neither set the text stays neutral. Callers therefore pass the whole set, not just the
        // bit being worded.
        if (bits & QV_HAZ_GAUGE_OVER_100) return fmt_alloc(a, "Flood water reaches % within 30 s.", t.town);
        if (bits & QV_HAZ_BURNED) return fmt_alloc(a, "Fire reaches the houses of % within 30 s.", t.town);
        return fmt_alloc(a, "% is damaged within 30 s.", t.town);
    case QV_HAZ_BURNED: return fmt_alloc(a, "Wildfire risk: fire will burn in 30 s");
    case QV_HAZ_FARM_GOAL_FAILS: return fmt_alloc(a, "Farms still under goal in 30 s (checked at closing)");
    case QV_HAZ_FOREST_GOAL_FAILS: return fmt_alloc(a, "Forest will drop below its goal in 30 s");
    case QV_HAZ_PEAK_GOAL_FAILS: return fmt_alloc(a, "% will pass its peak limit in 30 s", t.water_title);
    // An unlisted bit gives an empty string.
    default: return String{};
    }
}

void qv_hud_forecast_warnings(QvHudBuildContext *ctx, u32 bits, const UIColor *color)
{
    // This array sets the order of the rows on screen, whatever the numeric order of the bits. A
    // hazard bit missing from it is not shown.
    static const u32 order[] = {QV_HAZ_GAUGE_OVER_100, QV_HAZ_BRIDGE_FELL, QV_HAZ_TOWN_FELL, QV_HAZ_BURNED,
                                QV_HAZ_FOREST_GOAL_FAILS, QV_HAZ_PEAK_GOAL_FAILS, QV_HAZ_FARM_GOAL_FAILS};
    for (u32 bit : order) {
        if (!(bits & bit)) continue;
        String t = qv_forecast_warning_text(ctx->game->scenario, bit, bits, &ctx->scratch);
        // The farm goal is checked at closing and can still recover, so its row stays amber while
        // the others take the caller's colour.
        qv_hud_alert_row(ctx, t.value, t.len, bit == QV_HAZ_FARM_GOAL_FAILS ? &k_amber : color);
    }
}

u32 qv_forecast_warning_bits(const QvGame *g, const QvWorldReadings *now, u32 bits, bool limited)
{
    // These rows say what will happen, so anything already true is taken out. A gauge at exactly
    // 100 already counts as flooded.
    if (now->gauge >= 100.0f) bits &= ~(u32)(QV_HAZ_GAUGE_OVER_100 | QV_HAZ_BRIDGE_FELL);
    if (g->world.readings.burning > 0) bits &= ~(u32)QV_HAZ_BURNED;
    for (u32 i = 0; i < goal_count(g); i++) {
        const QvObjective &o = g->world.goals[i];
        // A goal still met now keeps its warning. One already failing loses it, since "will drop
        // below its goal" would no longer be news.
        if (passes(o, qv_hud_goal_reading(g, now, (u32)o.kind))) continue;
        if (o.kind == QV_GOAL_TOWN) bits &= ~(u32)QV_HAZ_TOWN_FELL;
        if (o.kind == QV_GOAL_FOREST) bits &= ~(u32)QV_HAZ_FOREST_GOAL_FAILS;
        if (o.kind == QV_GOAL_PEAK_GAUGE) bits &= ~(u32)QV_HAZ_PEAK_GOAL_FAILS;
    }
    // The limited form keeps only the low four bits of the set.
    if (limited) bits &= 0xFu;
    return bits;
}

// ---- the compare table ----

void qv_hud_forecast_cell(QvHudBuildContext *ctx, f32 width, String t, const UIColor *color, u16 weight, bool tinted)
{
    UIElementDesc d{};
    d.width = qv_ui_fixed(width * ctx->ui_scale);
    // The 3 units on the right match the 3 * s that the width functions below add to the text they
    // measure; change them together.
    d.padding = LayoutPadding{0, 3 * ctx->ui_scale, 0, 0};
    d.align_x = LAYOUT_ALIGN_X_RIGHT;
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    if (tinted) d.background = k_tint;
    qv_ui_open(&d);
    qv_hud_text_s(ctx, t, 13, color, weight);
    layout_close_element();
}

// Colour combines direction with verdict. For a limit of 80, going from 90 to 85 is better but
// still failing, so it is white; 90 to 78 is green, 70 to 75 orange and 70 to 85 red. With no
// printed change it is white when passing and orange when failing.
UIColor qv_forecast_change_color(QvShownChange change, bool most, bool ok)
{
    f64 d = change.points;
    if (d == 0) return ok ? k_white : k_orange;
    bool better = most ? d < 0 : d > 0;
    if (better) return ok ? k_green : k_white;
    return ok ? k_orange : k_red;
}

static const char *arrow(QvShownChange change)
{
    return change.points > 0 ? k_arrow_up : change.points < 0 ? k_arrow_down : "";
}

// The 30-second reading of a goal kind from a result; the peak never below now.
static f32 near_reading(const QvGame *g, const QvForecast *f, u32 i, u32 kind, f32 now)
{
    // The index is used only by the default case, for kinds without a reading of their own; an
    // index past the goals gives 0. For the peak, now is the highest gauge so far, so a result
    // ending lower cannot show a peak below it.
    switch (kind) {
    case QV_GOAL_FARM: return f->end_readings.farm_moisture;
    case QV_GOAL_TOWN: return f->end_readings.town_health;
    case QV_GOAL_BRIDGE: return f->end_readings.bridge_health;
    case QV_GOAL_FOREST: return f->end_readings.forest_preserved;
    case QV_GOAL_PEAK_GAUGE: return fmaxf(f->end_peak_gauge, now);
    default: return i < goal_count(g) ? f->goal_values[i] : 0.0f;
    }
}

// The design widths of the four reading cells (in 30 s none and with, at closing none and with):
// 52, or what the longest reading of the column takes under the text floor of small screens (a
// "!" marks a miss at closing, an arrow a change by the order; a reading under a medal mark
// carries a decimal).
static void reading_cell_widths(QvHudBuildContext *ctx, f32 out[4])
{
    static const char *const longest[2][4] = {{"100%", "100%\xE2\x86\x93", "!100%", "!100%\xE2\x86\x93"},
                                              {"00.0%", "00.0%\xE2\x86\x93", "!00.0%", "!00.0%\xE2\x86\x93"}};
    f32 s = ctx->ui_scale;
    for (u32 c = 0; c < 4; c++) {
        f32 text = fmaxf(qv_hud_text_width_z(ctx, longest[0][c], 13, 700), qv_hud_text_width_z(ctx, longest[1][c], 13, 700));
        // Text is measured in pixels, but the result is in design units and is scaled again by the
        // cell. At a scale of 1.5 an 80-pixel text gives ceil(84.5) / 1.5, about 56.7, which the
        // cell turns back into 85 pixels.
        out[c] = fmaxf(52.0f, ceilf(text + 3 * s) / s);
    }
}

// The design width of the NOW cell: 46, or what "100%" or "00.0%" takes under the text floor.
static f32 now_cell_width(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    f32 text = fmaxf(qv_hud_text_width_z(ctx, "100%", 13, 700), qv_hud_text_width_z(ctx, "00.0%", 13, 700));
    return fmaxf(46.0f, ceilf(text + 3 * s) / s);
}

static const char *table_goal_name(const QvGame *g, const QvRegionTerms &terms, u32 kind)
{
    return kind == QV_GOAL_PEAK_GAUGE ? terms.water_title : kind <= QV_GOAL_FOREST ? qv_goal_short_label(g->scenario, kind) : "Goal";
}

static String table_requirement(QvHudBuildContext *ctx, const QvObjective &o)
{
    u32 kind = (u32)o.kind;
    return at_most(o) ? fmt_alloc(&ctx->scratch, "max %", reading(ctx, kind, o.threshold))
                      : fmt_alloc(&ctx->scratch, "%+", reading(ctx, kind, o.threshold));
}

f32 qv_hud_forecast_table_width(QvHudBuildContext *ctx)
{
    const QvGame *g = ctx->game;
    QvRegionTerms terms;
    qv_region_terms(&terms, g->scenario);
    f32 label = 0;
    for (u32 i = 0; i < goal_count(g); i++) {
        const QvObjective &o = g->world.goals[i];
        String req = table_requirement(ctx, o);
        // Sizes and weights here must match those used when the table draws its labels, or a goal
        // name could need more room than was reserved and wrap.
        label = fmaxf(label, qv_hud_text_width_z(ctx, table_goal_name(g, terms, (u32)o.kind), 13, 600));
        label = fmaxf(label, qv_hud_text_width(ctx, req.value, req.len, 12, 600));
    }
    f32 cw[4];
    reading_cell_widths(ctx, cw);
    // The sum covers the five number columns of the table: NOW and the four reading cells. The
    // cell widths are in design units, hence the scale; the label is already in pixels.
    return ceilf(label) + (now_cell_width(ctx) + cw[0] + cw[1] + cw[2] + cw[3]) * ctx->ui_scale;
}

static void header_cell(QvHudBuildContext *ctx, f32 width, const char *t, bool centred)
{
    UIElementDesc d{};
    d.width = qv_ui_fixed(width * ctx->ui_scale);
    // The centred form heads two columns at once with their combined width; the other form lines
    // up with the right-aligned numbers under it.
    if (centred) {
        d.align_x = LAYOUT_ALIGN_X_CENTER;
    } else {
        d.padding = LayoutPadding{0, 3 * ctx->ui_scale, 0, 0};
        d.align_x = LAYOUT_ALIGN_X_RIGHT;
    }
    qv_ui_open(&d);
    qv_hud_text_z(ctx, t, 12, &k_white, 700);
    layout_close_element();
}

void qv_hud_forecast_table(QvHudBuildContext *ctx, const QvForecast *without, const QvForecast *with)
{
    const QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    const QvForecast *c_none = nullptr, *c_with = nullptr;
    // Three states: a current pair fills both closing columns, a finished closing forecast alone
    // fills only "none", and otherwise both show "...". So c_with is set only together with
    // c_none, which the last cell relies on when it reads c_none's value as its base.
    if (qv_closing_forecast_is_current(g)) {
        c_none = &g->closing_free;
        c_with = &g->closing_order;
    } else if (g->closing.complete) {
        c_none = &g->closing;
    }
    QvWorldReadings r;
    qv_world_readings(&r, &g->world);
    QvRegionTerms terms;
    qv_region_terms(&terms, g->scenario);
    f32 cw[4], nw = now_cell_width(ctx);
    reading_cell_widths(ctx, cw);

    UIElementDesc table{};
    table.id = qv_hud_id("QvForecastTable");
    table.width = qv_ui_grow();
    table.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&table);

    UIElementDesc h1{};
    h1.width = qv_ui_grow();
    h1.align_y = LAYOUT_ALIGN_Y_BOTTOM;
    qv_ui_open(&h1);
    qv_hud_spacer(ctx);
    header_cell(ctx, nw, "NOW", false);
    header_cell(ctx, cw[0] + cw[1], "IN 30 S", true);
    header_cell(ctx, cw[2] + cw[3], "AT CLOSING", true);
    layout_close_element();

    UIElementDesc h2{};
    h2.width = qv_ui_grow();
    h2.padding = LayoutPadding{0, 0, 0, 2 * s};
    h2.border_color = k_rule;
    h2.border_width = LayoutBorderWidth{0, 0, 0, 1, 0};
    qv_ui_open(&h2);
    UIElementDesc goal{};
    goal.width = qv_ui_grow();
    qv_ui_open(&goal);
    qv_hud_text_z(ctx, "GOAL", 12, &k_muted, 700);
    layout_close_element();
    // An empty cell as wide as NOW keeps the "none" and "with" heads above their own columns.
    UIElementDesc gapcell{};
    gapcell.width = qv_ui_fixed(nw * s);
    qv_ui_open(&gapcell);
    layout_close_element();
    for (u32 k = 0; k < 2; k++) {
        // The 4 is the length of the word and has to follow any change to it.
        qv_hud_forecast_cell(ctx, cw[2 * k], String{"none", 4}, &k_muted, 600, false);
        qv_hud_forecast_cell(ctx, cw[2 * k + 1], String{"with", 4}, &k_amber, 700, true);
    }
    layout_close_element();

    const String waiting{"...", 3};
    for (u32 i = 0; i < goal_count(g); i++) {
        const QvObjective &o = g->world.goals[i];
        u32 kind = (u32)o.kind;
        bool most = at_most(o);
        UIElementDesc row{};
        // The goal index goes into the hash so that each row gets its own id from the same name;
        // the 7 is the length of that name.
        row.id = layout_hash_string(LayoutString{0, 7, "QvFtRow"}, i, 0x9E3779B9u);
        row.width = qv_ui_grow();
        row.padding = LayoutPadding{0, 0, 2 * s, 2 * s};
        row.align_y = LAYOUT_ALIGN_Y_CENTER;
        qv_ui_open(&row);

        UIElementDesc label{};
        label.width = qv_ui_grow();
        label.direction = LAYOUT_TOP_TO_BOTTOM;
        qv_ui_open(&label);
        qv_hud_text_z(ctx, table_goal_name(g, terms, kind), 13, &k_white, 600);
        qv_hud_text_s(ctx, table_requirement(ctx, o), 12, &k_muted, 600);
        layout_close_element();

        f32 now = qv_hud_goal_reading(g, &r, kind);
        qv_hud_forecast_cell(ctx, nw, goal_reading(ctx, o, now), passes(o, now) ? &k_white : &k_orange, 700, false);
        // Both readings pass through near_reading with the same now, so the peak row starts from
        // the same floor in both columns.
        f32 n30 = near_reading(g, without, i, kind, now), w30 = near_reading(g, with, i, kind, now);
        qv_hud_forecast_cell(ctx, cw[0], goal_reading(ctx, o, n30), passes(o, n30) ? &k_white : &k_orange, 600, false);
        QvShownChange d30 = shown_change_of(ctx, i, n30, w30);
        UIColor wc = qv_forecast_change_color(d30, most, passes(o, w30));
        qv_hud_forecast_cell(ctx, cw[1], fmt_alloc(&ctx->scratch, "%%", goal_reading(ctx, o, w30), arrow(d30)), &wc, 700,
                             true);

        if (c_none) {
            // Closing cells are judged by the forecast's own miss bits, where the cells to their
            // left compare the reading with the threshold.
            bool miss = misses_at_closing(c_none, i);
            f32 v = c_none->goal_values[i];
            qv_hud_forecast_cell(ctx, cw[2], fmt_alloc(&ctx->scratch, "%%", miss ? "!" : "", goal_reading(ctx, o, v)),
                                 miss ? &k_orange : &k_white, 600, false);
        } else {
            qv_hud_forecast_cell(ctx, cw[2], waiting, &k_muted, 0, false);
        }
        if (c_with) {
            bool miss = misses_at_closing(c_with, i);
            f32 v = c_with->goal_values[i], base = c_none->goal_values[i];
            QvShownChange dc = shown_change_of(ctx, i, base, v);
            UIColor cc = qv_forecast_change_color(dc, most, !miss);
            qv_hud_forecast_cell(ctx, cw[3],
                                 fmt_alloc(&ctx->scratch, "%%%", miss ? "!" : "", goal_reading(ctx, o, v), arrow(dc)),
                                 &cc, 700, true);
        } else {
            qv_hud_forecast_cell(ctx, cw[3], waiting, &k_muted, 0, true);
        }
        layout_close_element();
    }
    para(ctx,
         fmt_alloc(&ctx->scratch,
                   "! misses goal at closing \xC2\xB7 \xE2\x86\x91\xE2\x86\x93 vs no order \xC2\xB7 % = highest gauge "
                   "this shift",
                   terms.water_title),
         12, &k_muted, 600);
    layout_close_element();
}

// ---- the panel's pieces ----

bool qv_route_gust_helps(bool ready, f32 eta_without, f32 eta_with)
{
    // A negative time means the cloud does not reach the farms. Going from -1 to 20 helps, as does
    // 25 to 23; 25 to 24.5 does not, since the gain must be more than a second. A gust that makes
    // the cloud miss cannot help.
    return ready && eta_with >= 0 && (eta_without < 0 || eta_without - eta_with > 1.0f);
}

static String arrival_text(QvHudBuildContext *ctx, f32 eta)
{
    // The miss is tested first, because a negative time would otherwise pass the next test and
    // read as being over the farms.
    if (eta < 0) return String{"misses the farms", 16};
    if (eta < 1) return String{"over the farms now", 18};
    // A no-break space keeps the number with its unit when the cell wraps.
    return fmt_alloc(&ctx->scratch, "farms in %\xC2\xA0s", (i64)floorf(eta + 0.5f));
}

// A right-aligned cell as wide as a change column.
static void change_cell_open(QvHudBuildContext *ctx)
{
    // The element is left open for the caller's text, so each call needs its own
    // layout_close_element.
    UIElementDesc d{};
    d.width = qv_ui_fixed(qv_hud_change_column_width(ctx));
    d.align_x = LAYOUT_ALIGN_X_RIGHT;
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&d);
}

void qv_hud_route_block(QvHudBuildContext *ctx, bool ready)
{
    const QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    f32 without = qv_cloud_farm_eta(g, &g->near, 0, nullptr);
    // -2 stands for no order result yet. Testing below -1.5 further down shows "--" for it, apart
    // from the "misses the farms" text of a real miss.
    f32 with = ready ? qv_cloud_farm_eta(g, &g->near_order, 0, nullptr) : -2.0f;
    bool helps = qv_route_gust_helps(ready, without, with);

    UIElementDesc d{};
    d.id = qv_hud_id("QvRouteBlock");
    d.width = qv_ui_grow();
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    d.padding = LayoutPadding{8 * s, 8 * s, 8 * s, 8 * s};
    d.corner_radius = LayoutCornerRadius{6 * s, 6 * s, 6 * s, 6 * s};
    if (helps) d.background = UIColor{46, 120, 74, 90};
    qv_ui_open(&d);
    UIElementDesc label{};
    label.width = qv_ui_grow();
    label.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&label);
    qv_hud_text_z(ctx, "Cloud A", 16, &k_white, 600);
    qv_hud_text_z(ctx, "needs to reach the farms", 13, &k_muted, 0);
    layout_close_element();
    change_cell_open(ctx);
    para(ctx, arrival_text(ctx, without), 14, without < 0 ? &k_orange : &k_white, 700);
    layout_close_element();
    change_cell_open(ctx);
    if (with < -1.5f)
        qv_hud_text_z(ctx, "--", 16, &k_dim, 600);
    else
        para(ctx, arrival_text(ctx, with), 15, helps ? &k_green : with < 0 ? &k_orange : &k_amber, 700);
    layout_close_element();
    layout_close_element();
}

static const char *metric_name(u32 scenario, u32 kind)
{
    return kind <= QV_GOAL_PEAK_GAUGE ? qv_goal_short_label(scenario, kind) : "Goal";
}

void qv_hud_forecast_gauge_row(QvHudBuildContext *ctx, u32 kind, f32 now, f32 without, f32 with,
                               bool higher_is_better, bool ready)
{
    const QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.padding = LayoutPadding{0, 0, 4 * s, 4 * s};
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    UIElementDesc label{};
    label.width = qv_ui_grow();
    label.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&label);
    qv_hud_text_z(ctx, metric_name(g->scenario, kind), 16, &k_white, 600);
    if (!ctx->compact) {
        // The requirement line needs a goal of this kind in the shift; without one the row says
        // what the number is instead. The compact form leaves the line out to save height.
        const QvObjective *o = qv_find_objective(&g->world, kind);
        if (o)
            qv_hud_text_s(ctx,
                 fmt_alloc(&ctx->scratch, "goal % %", at_most(*o) ? "max" : "min", reading(ctx, kind, o->threshold)),
                 13, &k_muted, 0);
        else
            qv_hud_text_z(ctx, kind == QV_GOAL_PEAK_GAUGE ? "highest this shift" : "not a goal", 13, &k_dim, 0);
    }
    layout_close_element();
    qv_hud_metric_change(ctx, kind, now, without, higher_is_better, 1, 0);
    const QvObjective *goal = qv_find_objective(&g->world, kind);
    // Movement is judged on the printed values, so the order column is not marked as changed when
    // both columns show the same number. The goal may be null here when the shift does not grade
    // this kind.
    bool moved = qv_shown_change(g->scenario, goal, without, with).points != 0;
    qv_hud_metric_change(ctx, kind, now, with, higher_is_better, ready, ready && moved);
    layout_close_element();
}

// One entry of the map key: its text and the colour of its swatch. The position in the table
// matters more than the content, as row r stands for bit r of the scene's legend mask.
struct LegendRow {
    const char *label;
    u32 color;
};
static const LegendRow k_legend_rows[9] = {
    {"Cloud path, no new order", 0xBFE3FF}, {"Cloud path with this order", 0xFFB13B},
    {"At risk within 30 s", 0xE8452E},      {"Risk the order leaves", 0xFFB02E},
    {"Risk the order adds", 0xFF3B2F},      {"Risk the order clears", 0x63D69C},
    {"Gust and its reach", 0xCFEFFF},       {"Sunbreak", 0xFFD45A},
    {"Tool target", 0x7FD3FF},
};

void qv_hud_legend(QvHudBuildContext *ctx, u32 index)
{
    const QvPresent *scene = ctx->frame ? ctx->frame->scene : nullptr;
    // The mask keeps nine bits, one for each table row. A tenth row needs the table size, this
    // mask and the loop below changed together. Without a frame or scene the mask is 0 and the
    // legend says there are no marks.
    u32 mask = scene ? scene->overlay_legend_mask & 0x1FFu : 0;
    UIElementDesc d{};
    // The index separates the ids of legends declared in the same frame, as the footer and the
    // details page each have one.
    d.id = layout_hash_string(LayoutString{0, 8, "QvLegend"}, index, 0x9E3779B9u);
    d.width = qv_ui_grow();
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    d.child_gap = (u16)(3 * ctx->ui_scale);
    qv_ui_open(&d);
    if (mask == 0) qv_hud_text_z(ctx, "No map marks right now", 12, &k_dim, 0);
    for (u32 r = 0; r < 9; r++) {
        if (!(mask & (1u << r))) continue;
        UIElementDesc row{};
        row.align_y = LAYOUT_ALIGN_Y_CENTER;
        row.child_gap = (u16)(6 * ctx->ui_scale);
        qv_ui_open(&row);
        QvLegendEntry e{k_legend_rows[r].color};
        qv_hud_legend_swatch(ctx, r, &e);
        qv_hud_text_z(ctx, k_legend_rows[r].label, 12, &k_muted, 0);
        layout_close_element();
    }
    layout_close_element();
}

// ---- the reveal timer ----

void qv_hud_reveal_timer(QvHudState *s, const QvGame *g, f32 dt)
{
    bool running = g->phase == QV_PHASE_RUNNING && g->forecast_requested;
    // Leaving the running phase, or having no forecast requested, clears everything, so an old
    // preview cannot reappear in the next shift.
    if (!running) {
        s->forecast.preview_armed = 0;
        s->forecast.stale_time = 0;
        s->forecast.preview_live = 0;
        s->forecast.updating = 0;
        return;
    }
    // A result that matches the pending order arms the preview. Only an armed preview may be held
    // while the aim moves on.
    if (qv_forecast_matches(g, &g->pending_order, 0)) {
        s->forecast.preview_armed = 1;
        s->forecast.stale_time = 0;
        s->forecast.preview_live = 1;
        s->forecast.updating = 0;
        return;
    }
    // The time counts from the last matching result, and only a new match or a stop sets it back
    // to 0.
    s->forecast.stale_time += dt;
    // Old numbers may stay only while both results are complete and the last one was for the same
    // kind of order. Changing from rain to wind therefore drops the preview at once.
    bool held = g->near.complete && g->near_order.complete && g->near_order.has_order &&
                g->near_order.order.kind == g->pending_order.kind;
    if (s->forecast.preview_armed && held) {
        s->forecast.preview_live = 1;
        // The first 0.3 s of a moving aim keep the calm look, which avoids a flicker between two
        // quick results. At 16 ms a frame the flag goes up on the 19th stale frame.
        s->forecast.updating = s->forecast.stale_time >= 0.3f;
    } else {
        // Dropping the arm means the preview stays away until the next match, even if the old
        // result would qualify again.
        s->forecast.preview_armed = 0;
        s->forecast.preview_live = 0;
        s->forecast.updating = 0;
    }
}

bool qv_forecast_preview_live(const QvHudState *s) { return s->forecast.preview_live != 0; }

// ---- the panel ----

struct PanelState {
    // The choices made once per frame and then shared by the panel's pieces. ready and pending
    // exclude each other, and so do route and limited; compare may be set while pending, when the
    // last aim's numbers are held.
    bool ready, pending, compare, route, limited, narrow;
    u32 stage;
};

static PanelState panel_state(const QvHudBuildContext *ctx)
{
    const QvHudState *st = ctx->state;
    const QvGame *g = ctx->game;
    PanelState p{};
    p.ready = g->forecast_requested && qv_forecast_matches(g, &g->pending_order, 0);
    p.pending = g->forecast_requested && !p.ready;
    p.stage = qv_coach_desk_stage(st);
    // The table follows the reveal timer and not ready, so it stays in place while a moved aim is
    // being calculated.
    p.compare = st->forecast.preview_live && p.stage >= 3;
    // The route block belongs to the gust lesson, and picking rain or sun there brings back the
    // ordinary rows.
    p.route = p.stage < 2 && qv_coach_gust_lesson(st) &&
              (g->preview_active == QV_TOOL_NONE || g->preview_active == QV_TOOL_WIND);
    p.limited = p.stage < 3 && !p.route;
    // The narrow form needs an idle desk: no tool in hand, nothing ready or pending and no pinned
    // order. Any of these brings the full width back.
    p.narrow = ctx->more_off && g->preview_active == QV_TOOL_NONE && !p.ready && !p.pending && !qv_order_pinned(st) &&
               qv_coach_leaves_desk(st);
    return p;
}

// The fraction is cut, not rounded, so 0.999 shows 99 and 100 appears only when the progress is
// complete.
static u32 progress_percent(const QvGame *g) { return (u32)(qv_forecast_progress(g) * 100.0f); }

static void gauge_rows(QvHudBuildContext *ctx, const QvWorldReadings *r, const PanelState &p)
{
    const QvGame *g = ctx->game;
    u32 eligible = 0;
    // The limited form offers just farms and peak gauge. The full form has town, bridge and peak
    // gauge as a base and adds forest and driest district only as goals; scenario 0 shows farms
    // even when they are not graded.
    if (p.limited) {
        eligible = 1u << QV_GOAL_FARM | 1u << QV_GOAL_PEAK_GAUGE;
    } else {
        eligible = 1u << QV_GOAL_TOWN | 1u << QV_GOAL_BRIDGE | 1u << QV_GOAL_PEAK_GAUGE;
        if (qv_find_objective(&g->world, QV_GOAL_FOREST)) eligible |= 1u << QV_GOAL_FOREST;
        if (qv_find_objective(&g->world, QV_GOAL_DRIEST_DISTRICT)) eligible |= 1u << QV_GOAL_DRIEST_DISTRICT;
        if (qv_find_objective(&g->world, QV_GOAL_FARM) || g->scenario == 0) eligible |= 1u << QV_GOAL_FARM;
    }
    u32 drawn = 0;
    // The first pass draws the kinds that are goals of this shift and the second the remaining
    // eligible ones, so graded rows stand on top. The drawn bits keep a goal from appearing again
    // in the second pass.
    for (u32 pass = 0; pass < 2; pass++)
        for (u32 kind = 0; kind < 6; kind++) {
            u32 bit = 1u << kind;
            if (!(eligible & bit) || (drawn & bit)) continue;
            if (pass == 0 && !qv_find_objective(&g->world, kind)) continue;
            drawn |= bit;
            f32 now = qv_hud_goal_reading(g, r, kind);
            // The index stays 0 when the kind is not a goal. It matters only for kinds that
            // near_reading takes from the goal values.
            u32 index = 0;
            for (u32 i = 0; i < goal_count(g); i++)
                if ((u32)g->world.goals[i].kind == kind) {
                    index = i;
                    break;
                }
            f32 without = near_reading(g, &g->near, index, kind, now);
            f32 with = near_reading(g, &g->near_order, index, kind, now);
            qv_hud_forecast_gauge_row(ctx, kind, now, without, with, kind != QV_GOAL_PEAK_GAUGE, p.ready);
        }
}

static void column_header(QvHudBuildContext *ctx, const PanelState &p)
{
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.width = qv_ui_grow();
    d.padding = LayoutPadding{0, 0, 6 * s, 2 * s};
    d.align_y = LAYOUT_ALIGN_Y_BOTTOM;
    d.border_color = k_rule;
    d.border_width = LayoutBorderWidth{0, 0, 0, 1, 0};
    qv_ui_open(&d);
    qv_hud_spacer(ctx);
    change_cell_open(ctx);
    qv_hud_text_z(ctx, "NO NEW ORDER", 13, &k_muted, 700);
    layout_close_element();
    change_cell_open(ctx);
    static const char *const tools[] = {"WITH ORDER", "WITH RAIN", "WITH WIND", "WITH SUN"};
    // The active tool indexes the table of heads, so a value above 3 falls back to the general
    // "WITH ORDER".
    u32 tool = ctx->game->preview_active <= 3 ? ctx->game->preview_active : 0;
    qv_hud_text_z(ctx, tools[tool], 13, p.ready ? &k_amber : &k_dim, 700);
    layout_close_element();
    layout_close_element();
}

// The watch step after the gust lesson's filing: the newest filing is that gust. At the gust
// steps before it (or after a gust that missed Cloud A) nothing is on its way.
static bool gust_filed(const QvHudBuildContext *ctx)
{
    const QvGame *g = ctx->game;
    // The count must be tested before the next line: with no receipts, count - 1 would wrap round
    // to a huge index.
    if (!qv_coach_watching_gust(ctx->state) || g->receipt_count == 0) return false;
    // The count keeps growing while the slots repeat, so the newest receipt is at (count - 1)
    // modulo the ring size. With 8 slots, for example, the tenth filing is in slot 1.
    const QvOrderReceipt *r = &g->receipts[(g->receipt_count - 1) % QV_RECEIPT_RING];
    return r->active && r->order.kind == QV_ORDER_GUST;
}

static void sentence_box(QvHudBuildContext *ctx, const PanelState &p)
{
    const QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.width = qv_ui_grow();
    d.padding = LayoutPadding{0, 0, 6 * s, 2 * s};
    qv_ui_open(&d);
    if (p.ready && p.route) {
        f32 without = qv_cloud_farm_eta(g, &g->near, 0, nullptr);
        f32 with = qv_cloud_farm_eta(g, &g->near_order, 0, nullptr);
        const char *t = qv_route_gust_helps(true, without, with)
                            ? "The gust bends Cloud A onto the farms. Its rain comes next."
                            : "This gust does not bring Cloud A to the farms. Aim it at the fields.";
        para(ctx, String{t, (u32)strlen(t)}, 15, &k_amber, 600);
    } else if (p.ready) {
        // The same comparison colours the compare text, so an order that worsens the forecast is
        // orange in both forms of the panel.
        bool worse = qv_order_forecast_worsens(g, &g->near, &g->near_order);
        para(ctx, qv_forecast_effect_text(ctx, &g->near, &g->near_order), 15, worse ? &k_orange : &k_amber, 600);
    } else if (p.pending) {
        // A percent sign in the format is a placeholder, so "%%" takes two arguments, the number
        // and then the character '%': 42 prints as "42%".
        para(ctx,
             fmt_alloc(&ctx->scratch, "Updating the forecast for this order (%%)... it can be confirmed once shown.",
                       progress_percent(g), '%'),
             14, &k_muted, 0);
    } else {
        const char *t;
        f32 size = 14;
        // The hints go from most to least specific: a tool in hand, then a filed gust, then the
        // lesson's instruction. The filed test must come before the plain route test or it could
        // not be reached.
        if (g->preview_active != QV_TOOL_NONE) {
            t = "Point at a target to compare. Nothing is spent until you confirm.";
        } else if (p.route && gust_filed(ctx)) {
            t = "Gust filed. Watch Cloud A ride it to the farms; rain comes next.";
        } else if (p.route) {
            t = "Wind (2): click Cloud A, then the farms. Its new course shows here before anything is spent.";
        } else if (p.narrow) {
            t = "Pick a tool (1 2 3) to compare an order. C: full forecast.";
            size = 13;
        } else {
            t = "Pick a tool (1 Rain, 2 Wind, 3 Sun) and a target to compare outcomes.";
        }
        para(ctx, String{t, (u32)strlen(t)}, size, &k_muted, 0);
    }
    layout_close_element();
}

static void warnings(QvHudBuildContext *ctx, const QvWorldReadings *r, const PanelState &p)
{
    // During the gust lesson the route block carries the whole message, so general warnings are
    // held back.
    if (p.route) return;
    const QvGame *g = ctx->game;
    // The hazards come from the result with the order once it is ready, and the heading below
    // switches on the same flag, so it names the path the rows belong to.
    u32 bits = qv_forecast_warning_bits(g, r, p.ready ? g->near_order.hazards : g->near.hazards, p.limited);
    if (!bits) return;
    f32 s = ctx->ui_scale;
    UIElementDesc rule{};
    rule.width = qv_ui_grow();
    rule.height = qv_ui_fixed(1);
    rule.background = k_rule;
    rule.margin[2] = 4 * s;
    rule.margin[3] = 4 * s;
    qv_ui_open(&rule);
    layout_close_element();
    qv_hud_text_z(ctx, p.ready ? "WITH THIS ORDER" : "WITH NO NEW ORDER", 12, p.ready ? &k_amber : &k_muted, 700);
    qv_hud_forecast_warnings(ctx, bits, &k_red);
}

static void footer(QvHudBuildContext *ctx)
{
    QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.width = qv_ui_grow();
    d.padding = LayoutPadding{0, 0, 8 * s, 0};
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&d);
    if (ctx->compact)
        qv_hud_text_z(ctx, "Map key: F1 Details", 12, &k_muted, 0);
    else
        qv_hud_legend(ctx, 0);
    qv_hud_spacer(ctx);
    static const UIColor fill{30, 58, 76, 245}, hover{48, 76, 92, 255};
    bool on = g->hud_flag != 0;
    // The button is declared and tested in one call, so its label shows the setting from before
    // the press and the new one appears next frame.
    if (qv_hud_button(ctx, QV_BTN_FORECAST, on ? "MAP ON (F)" : "MAP OFF (F)", 0, 26, &fill, &hover,
                      on ? &k_white : &k_muted, 12))
        g->hud_flag = !g->hud_flag;
    layout_close_element();
}

void qv_hud_forecast(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    QvGame *g = ctx->game;
    // Taken before anything is declared, so every piece below works from the same choices, even if
    // the footer's button changes the game during this frame.
    PanelState p = panel_state(ctx);
    QvWorldReadings r;
    qv_world_readings(&r, &g->world);
    f32 s = ctx->ui_scale;

    UIElementDesc d;
    qv_hud_panel_decl(ctx, &d, qv_hud_id("QvForecast"), p.narrow ? 252 : 344);
    // The two change columns keep their head on one line; the panel widens by what they add.
    f32 width = 344 * s + 2 * (qv_hud_change_column_width(ctx) - 94 * s);
    // The compare table keeps each goal's name and requirement on one line.
    if (p.compare) width = fmaxf(width, qv_hud_forecast_table_width(ctx) + d.padding.left + d.padding.right + 2);
    // The narrow form keeps the width given to qv_hud_panel_decl; the measured width replaces only
    // the full one.
    if (!p.narrow) d.width = qv_ui_fixed(ceilf(width));
    if (p.narrow) d.padding = LayoutPadding{12 * s, 12 * s, 8 * s, 10 * s};
    d.child_gap = (u16)(4 * s);
    LayoutElementId reveal = qv_hud_id("QvForecastReveal");
    f32 a = ui_animate(ctx->frame->ui, &reveal, p.stage > 0 ? 1.0f : 0.0f);
    // Opacity is switched on only while the fade runs, so a fully shown panel is declared without
    // it.
    if (a < 0.999f) {
        d.opacity_enabled = 1;
        d.opacity = a;
    }
    qv_ui_open(&d);
    // At stage 0 the panel is still declared for its fade, but it is not marked as a panel present
    // on screen.
    if (p.stage > 0) qv_hud_mark_panel(ctx, QV_PANEL_FORECAST);

    UIElementDesc head{};
    head.id = qv_hud_id("QvForecastHead");
    head.width = qv_ui_grow();
    head.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&head);
    qv_hud_text_z(ctx, p.compare ? "FORECAST \xC2\xB7 THIS ORDER" : "FORECAST \xC2\xB7 IN 30 S", p.narrow ? 15 : 18, &k_white,
         700);
    qv_hud_spacer(ctx);
    static const UIColor k_updating{176, 194, 202, 255};
    // A held preview keeps the PREVIEW chip until the timer raises updating, so the chip and the
    // text below change in the same frame.
    if (p.ready || (p.compare && !st->forecast.updating))
        qv_hud_chip(ctx, "PREVIEW", &k_amber);
    else if (p.pending)
        qv_hud_chip(ctx, "UPDATING", &k_updating);
    layout_close_element();

    // The table form ends here: its sentence already names the hazards the order adds, so the
    // rows, warnings and footer are skipped. This path has to close the panel element itself
    // before returning.
    if (p.compare) {
        if (p.ready || !st->forecast.updating) {
            bool worse = qv_order_forecast_worsens(g, &g->near, &g->near_order);
            para(ctx, qv_forecast_compare_text(ctx, &g->near, &g->near_order), 14, worse ? &k_orange : &k_amber, 600);
        } else {
            para(ctx,
                 fmt_alloc(&ctx->scratch, "Updating for this aim (%%)... the numbers below are the last aim's.",
                           progress_percent(g), '%'),
                 14, &k_muted, 600);
        }
        qv_hud_forecast_table(ctx, &g->near, &g->near_order);
        layout_close_element();
        return;
    }
    if (!p.narrow) column_header(ctx, p);
    if (p.route)
        qv_hud_route_block(ctx, p.ready);
    else if (!p.narrow)
        gauge_rows(ctx, &r, p);
    sentence_box(ctx, p);
    warnings(ctx, &r, p);
    if (!p.narrow) footer(ctx);
    layout_close_element();
}

// The root calls the panel through this table entry, so without this registration it would not be
// declared.
void qv_hud_forecast_panels(QvHudPanels *panels) { panels->forecast = qv_hud_forecast; }
