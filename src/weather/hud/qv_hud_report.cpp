// The shift review's prose. Whole numbers go through the formatter at 0 decimals, like every
// HUD text; a "%" after a number is its own character argument.
#include "weather/hud/qv_hud_report.h"

#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_campaign.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_filing.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_query.h"
#include "weather/rules/qv_review.h"

#include <math.h>
#include <string.h>

// Composes the sentences a player reads about a shift: outcome, filing summary, review and advice,
// evidence for orders, career record and event log. The functions read the game state and build
// text in the allocator they are given, or return a constant string. Review text runs through a
// chain: qv_review_text hands unapproved shifts to qv_review_lesson_text, which quotes finished
// replays and otherwise falls back on qv_next_attempt_advice_text. Replays fill their results in
// over time, so the order evidence checks flags before it quotes a number.
static FmtArg whole(f64 v) { return fmt_prec(v, 0); }
static FmtArg one(f64 v) { return fmt_prec(v, 1); }
// Wraps the builder's own bytes without copying, so take it after the last append and keep the
// memory behind the builder alive as long as the result.
static String text_of(StringBuilder *sb) { return String{sb_data(sb), (u32)sb_len(sb)}; }
static String empty_text() { return String{"", 0}; }
static String literal(const char *s) { return String{s, (u32)strlen(s)}; }
static u32 goal_count(const QvWorld *w) { return qv_count(w->goal_count, QV_MAX_GOALS); }

bool qv_goal_met(const QvWorld *w, const QvObjective *g)
{
    f32 m = qv_goal_metric(w, (u32)g->kind);
    // Both directions include the threshold itself: with a threshold of 60, a metric of exactly 60
    // passes as a minimum and as a limit. A direction other than QV_AT_LEAST is treated as an
    // upper limit.
    return g->direction != QV_AT_LEAST ? m <= g->threshold : m >= g->threshold;
}

f32 qv_goal_closing_value(const QvWorld *w, const QvWorldReadings *r, u32 kind)
{
    // The value the goal is judged on, so the number shown and its verdict round alike; the
    // live readings drift from it after the close.
    (void)r;
    // Takes the larger of the stored peak and the present gauge, so a stored 71 with the gauge at
    // 73 gives 73.
    if (kind == QV_GOAL_PEAK_GAUGE) return fmaxf(w->peak_gauge, w->gauge);
    return qv_goal_metric(w, kind);
}

// "less than 1" strictly between 0 and 1, else a whole number.
// How far a reading missed, "less than 1", "3"; in points when counted so.
static void append_gap(StringBuilder *sb, f32 gap, bool points, Allocator *a)
{
    // Rounded to a whole number, a miss of 0.4 would print as 0 and look like no miss at all. An
    // exact 0 skips this branch.
    if (gap > 0.0f && gap < 1.0f) sb_append_cstr(sb, points ? "less than 1 point" : "less than 1");
    else if (points) sb_appendf(sb, "%", qv_format_points(a, gap));
    else sb_appendf(sb, "%", whole(gap));
}

String qv_outcome_text(QvHudBuildContext *ctx, QvWorldReadings readings)
{
    const QvWorld *w = &ctx->game->world;
    Allocator *a = &ctx->scratch;
    // Misses go straight into sb while the labels of met goals wait in met, so the passed list
    // follows the misses whatever order the goals have. With A missed, B met and C missed, the
    // text covers A, then C, then "Passed: B."
    StringBuilder sb, met;
    sb_create(&sb, 256, a);
    sb_create(&met, 128, a);
    u32 failures = 0, passes = 0;
    for (u32 i = 0; i < goal_count(w); i++) {
        const QvObjective *g = &w->goals[i];
        const char *label = qv_goal_short_label(w->scenario, (u32)g->kind);
        if (qv_goal_met(w, g)) {
            // The count before the increment tells whether a label is already there, so the first
            // one gets no comma. The other lists below use the same step.
            if (passes++) sb_append_cstr(&met, ", ");
            sb_append_cstr(&met, label);
            continue;
        }
        f32 value = qv_goal_closing_value(w, &readings, (u32)g->kind);
        String threshold = qv_format_metric(a, (u32)g->kind, g->threshold);
        if (failures++) sb_append_char(&sb, ' ');
        if (g->direction != QV_AT_LEAST) {
            sb_appendf(&sb, "% reached %, ", label, qv_format_goal_value_near(w->scenario, g, value, a));
            append_gap(&sb, fabsf(value - g->threshold), false, a);
            sb_appendf(&sb, " over the limit of %.", threshold);
        } else {
            sb_appendf(&sb, "% finished ", label);
            // A missed minimum gives a negative difference, so fabsf is needed: 57 against 60 is
            // -3 and prints as a gap of 3.
            append_gap(&sb, fabsf(value - g->threshold), true, a);
            sb_appendf(&sb, " short of %.", threshold);
        }
    }
    String list = text_of(&met);
    if (failures == 0) sb_appendf(&sb, "Every goal met: %.", list);
    else if (passes) sb_appendf(&sb, " Passed: %.", list);
    if (w->outcome == QV_OUTCOME_CATASTROPHE) sb_append_cstr(&sb, " The shift ended early: a structure was lost.");
    return text_of(&sb);
}

String qv_shift_closed_line(const QvWorld *w, Allocator *a)
{
    StringBuilder sb;
    sb_create(&sb, 256, a);
    sb_append_cstr(&sb, "Shift closed:");
    for (u32 i = 0; i < goal_count(w); i++) {
        const QvObjective *g = &w->goals[i];
        f32 v = 0.0f;
        switch (g->kind) {
        case QV_GOAL_FARM: case QV_GOAL_TOWN: case QV_GOAL_BRIDGE: case QV_GOAL_FOREST:
            v = qv_goal_metric(w, (u32)g->kind);
            break;
        case QV_GOAL_PEAK_GAUGE: v = w->peak_gauge; break;
        case QV_GOAL_DRIEST_DISTRICT: v = qv_driest_farm_value(&w->readings); break;
        default: break;
        }
        // The first slot is empty for goal 0 and a comma after that; the space in the format
        // follows either way, giving "Shift closed: x, y, z."
        sb_appendf(&sb, "% %", i > 0 ? "," : "", qv_format_goal_value_target(w->scenario, (u32)g->kind, v, g, a));
    }
    sb_append_char(&sb, '.');
    return text_of(&sb);
}

const char *qv_complaint_text(u32 scenario, i32 kind)
{
    // Scenarios 4 and 5 share harbour wording for the town, bridge and gauge complaints. The farm
    // and forest texts do not look at this flag.
    bool coast = scenario == 4 || scenario == 5;
    switch (kind) {
    case QV_GOAL_FARM:
        return scenario == 3 ? "Agriculture reports the soil remains dry. Accounts would like to know where the water went."
                             : "Agriculture has filed a complaint: the fields are still too dry.";
    case QV_GOAL_TOWN:
        if (scenario == 0) return "The parade committee has filed a complaint about the state of the town.";
        if (scenario == 1) return "Riverside has returned the form, damp. Please resubmit before the next storm train.";
        if (scenario == 2) return "The town council has filed a smoke complaint about the houses by the grove.";
        if (coast) return "The Gullhaven council has filed a complaint about water in the quayside houses.";
        return "The town council has filed a complaint about damage in town.";
    case QV_GOAL_BRIDGE:
        return coast ? "The harbourmaster has closed the quay bridge for inspection."
                     : "Highways has closed the bridge for inspection.";
    case QV_GOAL_FOREST: return "Forestry has filed a smoke complaint. The night watch is drinking its tea standing up.";
    case QV_GOAL_PEAK_GAUGE:
        return coast ? "The harbourmaster has filed a high-water report from the top of the quay steps."
                     : "The river authority has filed a high-water report and would like its sandbags back.";
    default: return "The request has been returned unapproved.";
    }
}

// An approved shift gets its case file's success note and the readings that fell short of 100.
// Other outcomes get a complaint with the reading for each missed goal.
String qv_filing_summary_text(const QvGame *game, Allocator *a)
{
    const QvWorld *w = &game->world;
    StringBuilder sb;
    sb_create(&sb, 384, a);
    if (w->outcome == QV_OUTCOME_APPROVED) {
        QvCaseFile info;
        sb_append_cstr(&sb, qv_case_file_info(&info, w->scenario)->success);
        u32 listed = 0;
        for (u32 i = 0; i < goal_count(w); i++) {
            u32 kind = (u32)w->goals[i].kind;
            if (kind != QV_GOAL_TOWN && kind != QV_GOAL_BRIDGE && kind != QV_GOAL_FOREST && kind != QV_GOAL_DRIEST_DISTRICT)
                continue;
            f32 v = qv_goal_metric(w, kind);
            // From 99.95 up a value rounds to 100.0 at one decimal, so 99.97 is skipped and 98.2
            // is listed. The negated test skips NaN too.
            if (!(v < 99.95f)) continue;
            sb_appendf(&sb, "% %", listed++ ? "," : " For the record:",
                       qv_format_goal_value_target(w->scenario, kind, v, nullptr, a));
        }
        if (listed) sb_append_char(&sb, '.');
        return text_of(&sb);
    }
    u32 listed = 0;
    for (u32 i = 0; i < goal_count(w); i++) {
        const QvObjective *g = &w->goals[i];
        if (qv_goal_met(w, g)) continue;
        f32 v = qv_goal_metric(w, (u32)g->kind);
        // In these formats each % takes one argument, so "%%" is two slots side by side, here the
        // separating space and the complaint, not an escaped percent sign.
        sb_appendf(&sb, "%% Reading at filing: %.", listed++ ? " " : "", qv_complaint_text(w->scenario, g->kind),
                   qv_format_goal_value_target(w->scenario, (u32)g->kind, v, g, a));
    }
    // No goal was missed, yet the shift is not approved, so there is no complaint to quote.
    if (!listed) return literal("The request was filed before closing and has been returned unapproved.");
    return text_of(&sb);
}

static const char *k_reviewing = "Reviewing the shift: replaying your orders to find what would have changed the result...";

// An unapproved shift gets the lesson, or a waiting line while the lesson replay runs. An approved
// one normally gets the criteria for the next medal and what this run lacked for them.
String qv_review_text(const QvGame *game, Allocator *a)
{
    const QvWorld *w = &game->world;
    if (w->outcome != QV_OUTCOME_APPROVED) {
        if (game->lesson.state == QV_LESSON_RUNNING) return literal(k_reviewing);
        return qv_review_lesson_text(game, a);
    }
    bool override_used = w->stats.override_used != 0;
    // Level 3 stands when the override was used, since the medal is then not consulted. Otherwise
    // the target is one above the medal held: 2 leads to 3, 3 leads to 4, and 4 or more has no
    // higher mark to aim for.
    u32 target = 3;
    if (!override_used) {
        u32 medal = qv_shift_medal(w);
        if (medal >= 4)
            return literal("Distinguished: the Quorvane's highest mark. Variable conditions give this file a fresh test.");
        if (medal <= 1) return qv_review_lesson_text(game, a);
        target = medal + 1;
    }
    StringBuilder sb;
    sb_create(&sb, 384, a);
    sb_appendf(&sb, "Next: %", qv_medal_criteria_text(w->scenario, target, a));
    if (override_used) sb_append_cstr(&sb, " The emergency override capped this run at APPROVED: file without it.");
    QvMedalCriteria mc;
    qv_medal_criteria(&mc, w->scenario, target);
    u32 parts = 0;
    for (i32 i = 0; i < mc.count && i < 3; i++) {
        const QvMedalCriterion &c = mc.criteria[i];
        QvObjective g{c.kind, c.direction, c.threshold};
        f32 v = qv_goal_metric(w, (u32)c.kind);
        // The same inclusive rule as qv_goal_met, but against the medal's threshold, so a shift
        // can meet its own goal and still miss the criterion.
        bool met = c.direction != QV_AT_LEAST ? v <= c.threshold : v >= c.threshold;
        if (met) continue;
        // The reading as the goals panel prints it beside the shift's own goal, then the mark it needs.
        const QvObjective *own = qv_find_objective(w, (u32)c.kind);
        sb_appendf(&sb, "% %", parts++ ? ";" : " This run:",
                   qv_format_goal_value_target(w->scenario, (u32)c.kind, v, &g, a, own ? own : &g));
    }
    // Unused IP is not among the criteria and is compared directly. A negative balance prints as
    // 0; with 1 left and 2 needed the piece reads "1 IP unused (needs 2)".
    if (w->ip < mc.min_ip_left)
        sb_appendf(&sb, "% % IP unused (needs %)", parts++ ? ";" : " This run:", w->ip > 0 ? w->ip : 0, mc.min_ip_left);
    // The full stop closes the "This run:" list, so it is added only when that list exists. With
    // no piece and an override, the override is named as the reason instead.
    if (parts) sb_append_char(&sb, '.');
    else if (override_used) sb_append_cstr(&sb, " This run met those criteria; only the override held it back.");
    return text_of(&sb);
}

static f32 first_threshold(const QvWorld *w, u32 kind)
{
    // The first goal of the kind wins. Without one the result is 0, which a caller cannot tell
    // from a real threshold of 0.
    for (u32 i = 0; i < goal_count(w); i++)
        if (w->goals[i].kind == (i32)kind) return w->goals[i].threshold;
    return 0.0f;
}

// A farm reading as it prints beside the farm goal: "58%", "<60%".
static String farm_reading(const QvWorld *w, f32 value, Allocator *a)
{
    return qv_format_goal_value_near(w->scenario, qv_find_objective(w, QV_GOAL_FARM), value, a);
}

// The code in game->results picks the text, backed by replay results where they exist. The
// specific cases come first, and a code that fits none of them gets the general advice at the
// bottom.
String qv_review_lesson_text(const QvGame *game, Allocator *a)
{
    const QvWorld *w = &game->world;
    const QvLessonState &l = game->lesson;
    u32 code = game->results.advice;
    bool done = l.state == QV_LESSON_DONE;
    QvRegionTerms terms;
    qv_region_terms(&terms, w->scenario);
    // Needs a finished replay with one extra release (mode 0) that won approval. The same code
    // without that proof drops through to the general advice, which does not promise an approval.
    if (code == QV_ADVICE_FARMS_LOW && done && l.mode == 0 && l.result) {
        return fmt_alloc(a, "Farms peaked at %; %% required. You finished with % IP unused. Replayed with one more Rain "
                            "Release on % with % left, the shift is approved.",
                         farm_reading(w, w->stats.peak_farm_moisture, a), whole(first_threshold(w, QV_GOAL_FARM)), '%', w->ip,
                         qv_cloud_name(w, (i32)l.success_label, a), qv_format_clock_left(w, l.success_tick, a));
    }
    // Here the finished replay left the Rain Releases out (mode 1) and the limit was still
    // breached, so the releases cannot be named as the sole cause.
    if ((code == QV_ADVICE_PEAK_GAUGE || code == QV_ADVICE_BRIDGE || code == QV_ADVICE_TOWN_FLOOD) && done && l.mode == 1 &&
        !l.result) {
        String advice = qv_next_attempt_advice_text(game, code, a);
        // The releases count as having added to the flood if, without them, the peak is at least 1
        // lower or the flood at least 50 ticks shorter, which is 5 s at ten ticks a second. A peak
        // of 74.0 against 73.6, with 310 ticks against 300, passes neither test and gets the text
        // below.
        if (w->peak_gauge - l.peak_gauge >= 1.0f || w->stats.flood_ticks >= l.flood_ticks + 50)
            return fmt_alloc(a, "% Your Rain Releases added to it (replayed without them: gauge peak % instead of %, % s "
                                "above flood stage instead of % s), but removing them still breaches the limit.",
                             advice, whole(l.peak_gauge), whole(w->peak_gauge), l.flood_ticks / 10, w->stats.flood_ticks / 10);
        return fmt_alloc(a, "% Removing your Rain Releases still breaches the limit: replayed without them, the gauge peaks "
                            "at % (% with them).",
                         advice, whole(l.peak_gauge), whole(w->peak_gauge));
    }
    // Unlike the branches above, this one does not check the lesson's state or mode, so
    // l.branches_tried must be filled in by the time the code is set.
    if (code == QV_ADVICE_NO_SINGLE_RELEASE)
        return fmt_alloc(a, "Farms peaked at %; %% required, with % IP left. The review replayed % single extra Rain Releases "
                            "(at 20 s marks, on the cloud over the most fields); none secured approval. Other timings and "
                            "clouds were not tested. Next attempt: release earlier, while a full cloud covers the fields, "
                            "and hold it there with a gust.",
                         farm_reading(w, w->stats.peak_farm_moisture, a), whole(first_threshold(w, QV_GOAL_FARM)), '%', w->ip,
                         l.branches_tried);
    if (code == QV_ADVICE_FEWER_RELEASES)
        return fmt_alloc(a, "Your Rain Releases fed the flood: replayed without them, the gauge peaks at % instead of % and "
                            "the limit holds. Next attempt: check the forecast gauge before releasing near the %.",
                         whole(l.peak_gauge), whole(w->peak_gauge), terms.water);
    return qv_next_attempt_advice_text(game, code, a);
}

static bool has_goal(const QvWorld *w, u32 kind)
{
    for (u32 i = 0; i < goal_count(w); i++)
        if (w->goals[i].kind == (i32)kind) return true;
    return false;
}

String qv_next_attempt_advice_text(const QvGame *game, u32 code, Allocator *a)
{
    const QvWorld *w = &game->world;
    const QvShiftStats &st = w->stats;
    QvRegionTerms terms;
    qv_region_terms(&terms, w->scenario);
    // value and threshold come from the earliest missed goal while the words come from code, so a
    // text that uses them reads right only when both concern the same goal. With no goal missed
    // they are 0.
    i32 missed = qv_earliest_missed_objective(w);
    const QvObjective *g = missed >= 0 ? &w->goals[missed] : nullptr;
    String value = g ? qv_format_goal_reading(w->scenario, g, qv_goal_metric(w, (u32)g->kind), 0, a) : fmt_alloc(a, "0");
    FmtArg threshold = whole(g ? g->threshold : 0.0f);
    f32 released = st.release_total;
    // Shares of the released rain in percent: 30 on farms out of 120 released gives 25. At 0.001
    // or less the share is set to 0, which avoids dividing by zero.
    f32 landed = released > 0.001f ? st.release_farm * 100.0f / released : 0.0f;
    f32 into_water = released > 0.001f ? st.release_water * 100.0f / released : 0.0f;
    switch (code) {
    case QV_ADVICE_NO_ORDERS:
        if (has_goal(w, QV_GOAL_FARM))
            return literal("No orders were filed. Next attempt: pause when a cloud covers the fields, then compare Rain "
                           "Release with the unchanged forecast. Hovering costs nothing.");
        if (has_goal(w, QV_GOAL_PEAK_GAUGE))
            return fmt_alloc(a, "No orders were filed. Next attempt: pause as each storm enters and compare a gust that "
                                "pushes it north or south, away from the %.",
                             terms.water);
        return literal("No orders were filed. Next attempt: when an ember bulletin arrives, bring a cloud over it and "
                       "compare Rain Release with the unchanged forecast.");
    case QV_ADVICE_RAIN_OFF_FARMS:
        return fmt_alloc(a, "Only %% of your released rain landed on fields. Next attempt: release when the cloud's "
                            "footprint covers the fields, and check the forecast's farm change first.",
                         whole(landed), '%');
    case QV_ADVICE_FARMS_DRIED:
        // A goal tick that is not above 0 is passed on as 0, because a negative value cast to
        // unsigned would become a huge tick.
        return fmt_alloc(a, "Farms reached % with % left but dried to % by closing. Moisture evaporates all shift: "
                            "keep a release or a cloud for the final minutes.",
                         farm_reading(w, st.peak_farm_moisture, a),
                         qv_format_clock_left(w, st.farm_goal_met_tick > 0 ? (u32)st.farm_goal_met_tick : 0, a),
                         farm_reading(w, qv_goal_metric(w, QV_GOAL_FARM), a));
    case QV_ADVICE_FARMS_LOW:
        if (w->ip >= 1)
            return fmt_alloc(a, "Farms peaked at %; %% required. You finished with % IP unused while a cloud could still "
                                "have rained on the fields.",
                             farm_reading(w, st.peak_farm_moisture, a), threshold, '%', w->ip);
        return fmt_alloc(a, "Farms peaked at %; %% required, with every IP spent. Next attempt: release only while the "
                            "cloud covers the most fields; %% of your release landed on them.",
                         farm_reading(w, st.peak_farm_moisture, a), threshold, '%', whole(landed), '%');
    case QV_ADVICE_CARRIED_AWAY:
        return fmt_alloc(a, "Clouds left the county still carrying % units of water. Next attempt: turn or slow a cloud "
                            "over the fields with a gust before it drifts away.",
                         whole(st.carried_away));
    case QV_ADVICE_PEAK_GAUGE:
        return fmt_alloc(a, "The % reached % with % left; the limit is %. Next attempt: push each storm north or south "
                            "with a gust before it reaches the %. The forecast shows the gauge 30 s ahead.",
                         terms.gauge, value, qv_format_clock_left(w, st.peak_gauge_tick, a), threshold, terms.water);
    case QV_ADVICE_BRIDGE:
        // Ticks divided by 10 give whole seconds, rounded down, so 347 ticks read as 34 s.
        return fmt_alloc(a, "Flooding wore the % down to %% (required %%); the gauge was above flood stage for % s. Next "
                            "attempt: keep rain off the % and the soaked ground beside it.",
                         terms.bridge, value, '%', threshold, '%', st.flood_ticks / 10, terms.water);
    case QV_ADVICE_TOWN_FLOOD:
        return fmt_alloc(a, "Flood water reached the houses of %: town health %% (required %%). Next attempt: keep the "
                            "gauge below % by steering rain away from the %.",
                         terms.town, value, '%', threshold, '%', whole(w->flood_level), terms.water);
    case QV_ADVICE_TOWN_FIRE:
        return fmt_alloc(a, "Fire burned at the edge of town for % s: town health %% (required %%). Next attempt: rain "
                            "on the grove beside the houses early, or blow the fire away from them.",
                         st.town_fire_ticks / 10, value, '%', threshold, '%');
    case QV_ADVICE_FOREST:
        return fmt_alloc(a, "%% of the forest survived; %% was required. Fire burned for % s. Next attempt: have a cloud "
                            "over each ember within 20 s of its bulletin, then release.",
                         value, '%', threshold, '%', st.fire_ticks / 10);
    case QV_ADVICE_RAIN_IN_RIVER:
        return fmt_alloc(a, "%% of your released rain fell into the %. Next attempt: release while the cloud is still "
                            "over the fields, or turn it away from the % with a gust.",
                         whole(into_water), '%', terms.water, terms.water);
    // QV_ADVICE_NO_SINGLE_RELEASE and QV_ADVICE_FEWER_RELEASES would also end here, but
    // qv_review_lesson_text answers them before it calls this function.
    default: return empty_text();
    }
}

String qv_career_summary_text(const QvGame *game, Allocator *a)
{
    StringBuilder sb;
    sb_create(&sb, 512, a);
    u32 approved = qv_case_files_approved(game);
    if (approved >= 6) sb_appendf(&sb, "All % municipal requests are approved.", 6u);
    else sb_appendf(&sb, "% of % municipal requests approved.", approved, 6u);
    sb_append_cstr(&sb, " On file:");
    for (u32 k = 0; k < 6; k++) {
        QvCaseFile info;
        QvShiftSummary s;
        qv_shift_record_summary(&s, game, k);
        // The same scale as in qv_review_text: 2, 3 and 4 are the named medals and anything lower
        // is not yet approved. A value above 4 falls to the last word.
        const char *medal = s.best_medal < 2   ? "not yet approved"
                            : s.best_medal == 2 ? "APPROVED"
                            : s.best_medal == 3 ? "COMMENDED"
                            : s.best_medal == 4 ? "DISTINGUISHED"
                                                : "UNFILED";
        sb_appendf(&sb, "% % (%)", k ? ";" : "", qv_case_file_info(&info, k)->title, medal);
    }
    sb_append_char(&sb, '.');
    if (approved >= 6)
        sb_append_cstr(&sb, " The Quorvane thanks you for your service and has filed you under Reliable. Variable "
                            "conditions and the higher honours remain open for anyone who wants a harder day.");
    return text_of(&sb);
}

String qv_conditions_label(const QvGame *game, Allocator *a)
{
    // Seed 0 stands for standard conditions, so it is tested before seed_pick. A nonzero seed
    // without a pick number is shown by its value, and with one by its place among
    // QV_SEEDS_PER_CASE.
    if (game->seed == 0) return literal("Standard conditions");
    if (game->seed_pick == 0) return fmt_alloc(a, "Variable conditions (seed %)", game->seed);
    return fmt_alloc(a, "Variable conditions #% of %", game->seed_pick, (u32)QV_SEEDS_PER_CASE);
}

// Orders review evidence ---------------------------------------------------------------------

static const char *order_kind_name(i32 kind)
{
    return kind == QV_ORDER_RAIN ? "Rain Release" : kind == QV_ORDER_GUST ? "Gust" : kind == QV_ORDER_SUN ? "Sunshine" : "Order";
}

static bool filed_early(const QvWorld *w)
{
    u32 length = w->shift_ticks ? w->shift_ticks : (u32)QV_SHIFT_TICKS;
    // The + 1 keeps the last tick from counting as early: with a length of 3000, tick 2998 is
    // early and tick 2999 is not. Outcomes other than QV_OUTCOME_MISSED do not count as early.
    return w->outcome == QV_OUTCOME_MISSED && w->tick + 1 < length;
}

// Grows one sentence piece by piece: the order, its near forecast with and without it, the closing
// forecast, then the replay without it. The pieces have their own flags, so a partly filled record
// still gives a finished sentence.
String qv_order_evidence_text(const QvGame *game, u32 i, Allocator *a)
{
    const QvReviewState &rv = game->review;
    if (i >= qv_count(rv.count, QV_MAX_REVIEWS)) return empty_text();
    const QvOrderReview &r = rv.records[i];
    const QvWorld *w = &game->world;
    StringBuilder sb;
    sb_create(&sb, 320, a);
    // Dated by its filing, as the review's table dates it: the tick after can read a second less.
    sb_appendf(&sb, "[% left] % % (% IP)", qv_format_clock_left(w, r.filed_tick, a), order_kind_name(r.order.kind),
               qv_order_place_words(w, r.order.kind, r.aim_x, r.aim_y, a), r.cost);
    if (!r.applied) {
        sb_append_cstr(&sb, ": not applied.");
        return text_of(&sb);
    }
    if (goal_count(w)) {
        u32 gi = qv_order_main_objective(game, i);
        // gi indexes the record's per-goal arrays as well as w->goals, so an index out of range is
        // brought back to goal 0, which exists because the count is not 0 here.
        if (gi >= goal_count(w)) gi = 0;
        const QvObjective *g = &w->goals[gi];
        auto value = [&](f32 x, u32 d) { return qv_format_goal_value(w->scenario, (u32)g->kind, x, g, d, a); };
        if (r.near_known) {
            sb_appendf(&sb, ": forecast % by % left (% without it)", value(r.near_with[gi], 0),
                       qv_format_clock_left(w, r.near_end_tick, a), value(r.near_without[gi], 0));
            if (r.measured)
                sb_appendf(&sb, ", observed % at % left%", value(r.measured_values[gi], 0),
                           qv_format_clock_left(w, r.measured_tick, a),
                           r.measured_tick < r.near_end_tick ? " (filed before the forecast horizon)" : "");
        } else {
            sb_append_cstr(&sb, ": filed without a matching forecast");
        }
        if (r.closing_known)
            sb_appendf(&sb, "; closing forecast % (% without it)", value(r.closing_with[gi], 0), value(r.closing_without[gi], 0));
        if (r.replayed) {
            String without = value(r.final_without[gi], 1), with = value(r.final_with[gi], 1);
            sb_appendf(&sb, ". Replayed without it: % at % (% with it)", without, filed_early(w) ? "filing" : "closing",
                       with);
            // Two readings that print alike are no change, whatever lies past their last decimal.
            f32 e = string_equal(without, with) ? 0.0f : r.effect[gi];
            // The sign of effect must mean good or bad for the goal, not up or down, since limits
            // and minimums share these words. Readings of 61.23 and 61.18 both print as 61.2, so e
            // is 0 and no change is reported.
            sb_append_cstr(&sb, e > 0.0f   ? "; this order helped this goal"
                                : e < 0.0f ? "; this order hurt this goal"
                                           : "; no change to this goal");
            bool approved = w->outcome == QV_OUTCOME_APPROVED;
            // Outcome 0 has to be tested first: it differs from QV_OUTCOME_APPROVED and would
            // otherwise read as not approved for an approved shift. When both outcomes agree on
            // approval, nothing is added.
            if (r.replay_outcome == 0) sb_append_cstr(&sb, "; final outcome without this order not evaluated");
            else if (approved && r.replay_outcome != QV_OUTCOME_APPROVED)
                sb_append_cstr(&sb, "; without it the shift is not approved");
            else if (!approved && r.replay_outcome == QV_OUTCOME_APPROVED)
                sb_append_cstr(&sb, "; without it the shift is approved");
        } else if (rv.review_running) {
            sb_append_cstr(&sb, ". Replaying without it...");
        }
    }
    sb_append_char(&sb, '.');
    return text_of(&sb);
}

static f32 baseline_value(const QvReviewState &rv, u32 kind)
{
    // The counterpart of qv_goal_metric for the replay without orders. The peak is stored beside
    // the readings and the driest district is computed from them, so both are settled before the
    // switch. An unlisted kind gives 0.
    if (kind == QV_GOAL_PEAK_GAUGE) return rv.baseline_peak;
    if (kind == QV_GOAL_DRIEST_DISTRICT) return qv_driest_farm_value(&rv.baseline_readings);
    const QvGoalReadings &b = rv.baseline_readings;
    switch (kind) {
    case QV_GOAL_FARM: return b.farm_moisture;
    case QV_GOAL_TOWN: return b.town_health;
    case QV_GOAL_BRIDGE: return b.bridge_health;
    case QV_GOAL_FOREST: return b.forest_preserved;
    default: return 0.0f;
    }
}

String qv_orders_evidence_text(const QvGame *game, Allocator *a)
{
    const QvReviewState &rv = game->review;
    const QvWorld *w = &game->world;
    u32 n = qv_count(rv.count, QV_MAX_REVIEWS);
    if (n == 0) return literal("No orders were filed.");
    // The baseline outcome and readings are used below only once baseline_done is set; until then
    // a waiting line takes their place.
    if (!rv.baseline_done) return literal("Comparing the full sequence with a replay without orders...");
    StringBuilder sb;
    sb_create(&sb, 384, a);
    // 0 is kept apart from a failure, because a replay still running at the filing tick has no
    // verdict.
    const char *without = rv.baseline_outcome == 0   ? "still running at filing; final outcome not evaluated"
                          : rv.baseline_outcome == 1 ? "approved"
                                                     : "not approved";
    sb_appendf(&sb, "All % orders together: %; without orders: %.", n,
               w->outcome == QV_OUTCOME_APPROVED ? "approved" : "not approved", without);
    if (filed_early(w)) sb_appendf(&sb, " Compared at filing (% left).", qv_format_clock_left(w, w->tick, a));
    for (u32 i = 0; i < goal_count(w); i++) {
        const QvObjective *g = &w->goals[i];
        u32 kind = (u32)g->kind;
        sb_appendf(&sb, " % with your orders; % without.",
                   qv_format_goal_value(game->scenario, kind, qv_goal_metric(w, kind), g, 0, a),
                   qv_format_goal_value(game->scenario, kind, baseline_value(rv, kind), g, 0, a));
    }
    sb_append_cstr(&sb, " These are combined effects; individual order effects cannot be added together.");
    return text_of(&sb);
}

// Event log ------------------------------------------------------------------------------------

String qv_event_log_line(const QvWorld *w, u32 index, Allocator *a)
{
    // Turns one log entry into one line. The fields a, b and value change meaning with the kind,
    // from map position to amount, reading or small code, so whoever writes an entry must follow
    // the layout read here.
    if (index >= qv_count(w->log_count, QV_MAX_LOG)) return empty_text();
    const QvLogEntry &e = w->log[index];
    QvRegionTerms terms;
    qv_region_terms(&terms, w->scenario);
    // Looked up for each entry, though only QV_LOG_ORDER and QV_LOG_CLOUD_DRY print it, so the
    // lookup must cope with a and b that are no position. floorf sends -0.4 to -1, where a cast
    // would give 0.
    const char *place = qv_place_name(w, (i32)floorf(e.a), (i32)floorf(e.b));
    i32 sub = (i32)e.value; // cut toward zero
    String cloud = qv_cloud_name(w, sub, a);
    switch (e.kind) {
    case QV_LOG_ORDER:
        if (sub == 1) return fmt_alloc(a, "Rain Release ordered over %.", place);
        if (sub == 2) return fmt_alloc(a, "Gust ordered at %.", place);
        if (sub == 3) return fmt_alloc(a, "Sunshine lens ordered over %.", place);
        return literal("Order filed.");
    case QV_LOG_EVENT:
        // Within this kind sub decides what a holds: water carried for 0, part of a direction for
        // 1, a map position for 2, a rise for 4. Other values, such as 3, get the plain word.
        if (sub == 0) return fmt_alloc(a, "A storm arrived carrying % units of water.", whole(e.a));
        if (sub == 1) return fmt_alloc(a, "The wind turned: now blowing toward the %.", qv_compass_name(e.a, e.b));
        if (sub == 2) return fmt_alloc(a, "An ember ignited in %.", qv_place_name(w, (i32)e.a, (i32)e.b));
        if (sub == 4) return fmt_alloc(a, "A storm surge pushed the harbour up by %.", qv_format_points(a, e.a));
        return literal("Event.");
    case QV_LOG_RUNOFF: return fmt_alloc(a, "Saturated fields began shedding runoff (farms at %%).", whole(e.value), '%');
    case QV_LOG_GAUGE_WARNING: return fmt_alloc(a, "The % passed % (warning).", terms.gauge, whole(e.value));
    case QV_LOG_FLOOD_BEGAN: return fmt_alloc(a, "The % rose above flood stage (gauge %).", terms.water, whole(e.value));
    case QV_LOG_FLOOD_ENDED: return fmt_alloc(a, "The flood receded after peaking at %.", whole(e.value));
    case QV_LOG_BRIDGE_BAND:
        // A health of 99.5 or more would round to 100 as a whole number and hide the damage, so it
        // keeps one decimal: 99.7 prints as 99.7%, while 87.4 prints as 87%.
        if (e.value >= 99.5f)
            return fmt_alloc(a, "First flood damage to the % recorded (% %%).", terms.bridge, terms.bridge, one(e.value), '%');
        return fmt_alloc(a, "% health fell to %% (flooding).", terms.bridge_title, whole(e.value), '%');
    case QV_LOG_TOWN_BAND: {
        // a serves as a flag here: above 0.5 the damage came from fire, otherwise from flood.
        bool fire = e.a > 0.5f;
        if (e.value >= 99.5f)
            return fmt_alloc(a, "First % damage to the town recorded (town %%).", fire ? "fire" : "flood", one(e.value), '%');
        return fmt_alloc(a, "Town health fell to %% (%).", whole(e.value), '%', fire ? "fire" : "flooding");
    }
    // For this kind the position sits in value and a, not in a and b as for an ember.
    case QV_LOG_FIRE_STARTED: return fmt_alloc(a, "Fire broke out in %.", qv_place_name(w, (i32)e.value, (i32)e.a));
    case QV_LOG_FIRES_OUT: return fmt_alloc(a, "The last fire went out (forest preserved %%).", whole(e.value), '%');
    case QV_LOG_FARM_GOAL: return fmt_alloc(a, "The farms reached their goal (%%).", whole(e.value), '%');
    case QV_LOG_CLOUD_LEFT:
        return fmt_alloc(a, "% left the county carrying % units of water.", cloud, whole(e.a));
    case QV_LOG_CLOUD_ON_WATER: return fmt_alloc(a, "% began raining straight into the %.", cloud, terms.water);
    case QV_LOG_SHIFT_CLOSED:
        // Once the outcome is known the line is built from the world's goals. While it is still
        // QV_OUTCOME_RUNNING, the entry's own numbers are printed: farms from value, town from a,
        // bridge from b.
        if (w->outcome != QV_OUTCOME_RUNNING) return qv_shift_closed_line(w, a);
        return fmt_alloc(a, "Shift closed: farms %%, town %%, % %%.", whole(e.value), '%', whole(e.a), '%', terms.bridge,
                         whole(e.b), '%');
    case QV_LOG_CLOUD_DRY: return fmt_alloc(a, "% ran dry over %.", cloud, place);
    case QV_LOG_GOAL_MISSED: {
        // The reading as it prints beside the goal it missed: "at <60, required 60".
        const QvObjective *goal = sub >= 0 ? qv_find_objective(w, (u32)sub) : nullptr;
        // sub is the goal kind, a the reading and b the threshold. A negative sub skips the
        // search, which takes an unsigned kind, and passes a null goal to the formatter.
        return fmt_alloc(a, "Missed: % at %, required %.", qv_objective_name(w->scenario, (u32)sub),
                         qv_format_goal_reading(w->scenario, goal, e.a, 0, a), whole(e.b));
    }
    default: return empty_text();
    }
}
