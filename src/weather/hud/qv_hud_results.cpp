// The results page and its orders review.
#include "weather/hud/qv_hud_results.h"

#include "engine/ui/ui_widgets.h"
#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "os/os_log.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_page.h"
#include "weather/hud/qv_hud_report.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_orders.h"
#include "weather/rules/qv_progress.h"
#include "weather/rules/qv_query.h"
#include "weather/rules/qv_review.h"

#include <math.h>
#include <string.h>

// Lays out the page shown once a shift is over: a scrim, a card, a scrolling body and a footer
// that stays put below it. The page function opens these in turn and fills the body with the
// verdict, the lesson, the goals, the orders review, the timeline and the score, reading the
// game's results, receipts and logs. Elements nest by call order, so each one opened must be
// closed before its parent. Buttons act by setting request fields on the game. Text goes into the
// frame's scratch, while the held body height and the once-per-page log flag stay in the HUD
// state.
static const UIColor k_ink{52, 46, 40, 255};
static const UIColor k_muted{96, 86, 74, 255};
static const UIColor k_green{46, 132, 80, 255};
static const UIColor k_red{188, 52, 42, 255};
static const UIColor k_amber{176, 128, 24, 255};
static const UIColor k_purple{86, 70, 160, 255};
static const UIColor k_track{214, 202, 172, 255};
static const UIColor k_track_hover{226, 216, 190, 255};
static const UIColor k_light{245, 238, 218, 255};
static const UIColor k_box{236, 228, 206, 255};

// Ends the innermost open element. One call too few or too many moves all that follows into the
// wrong parent.
static void close() { layout_close_element(); }

// The index keeps the ids of rows that share one name apart.
static LayoutElementId named(const char *name, u32 index, u32 seed)
{
    return layout_hash_string(LayoutString{0, (i32)strlen(name), name}, index, seed);
}

static void text(QvHudBuildContext *ctx, String t, f32 size, const UIColor &c, u16 weight)
{
    qv_hud_text(ctx, t.value, t.len, size, &c, weight);
}

static void text(QvHudBuildContext *ctx, const char *t, f32 size, const UIColor &c, u16 weight)
{
    qv_hud_text(ctx, t, (u32)strlen(t), size, &c, weight);
}

static void paragraph(QvHudBuildContext *ctx, String t, f32 size, const UIColor &c, u16 weight)
{
    qv_hud_paragraph(ctx, t.value, t.len, size, &c, weight);
}

// A row that grows in width with its children centred vertically.
static void open_row(f32 gap, f32 top_padding = 0.0f)
{
    // Left open on return: the caller adds the children and then calls close.
    UIElementDesc d{};
    d.width = qv_ui_grow();
    d.child_gap = (u16)gap;
    d.padding.top = top_padding;
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&d);
}

// A world with shift_ticks at 0 runs the standard length.
static u32 shift_length(const QvWorld *w) { return w->shift_ticks ? w->shift_ticks : (u32)QV_SHIFT_TICKS; }


// Goal rows and footer ---------------------------------------------------------------------

static void append_gap(StringBuilder *sb, f32 gap)
{
    // Without decimals a gap of 0.3 would print as 0 beside a failed goal, so it is put in words.
    // An exact hit still prints 0, as in "0 to spare".
    if (gap > 0.0f && gap < 1.0f) sb_append_cstr(sb, "less than 1");
    else sb_appendf(sb, "%", fmt_prec(gap, 0));
}

// The value drives the number, the bar and the gap, while passed is the caller's verdict and sets
// the colours, the wording and the stamp. The row does not judge the goal itself.
void qv_hud_results_goal_row(QvHudBuildContext *ctx, const QvObjective *goal, f32 value, bool passed)
{
    f32 s = ctx->ui_scale;
    const QvWorld *w = &ctx->game->world;
    Allocator *a = &ctx->scratch;
    u32 kind = (u32)goal->kind;
    // The gauge can rise past its flood mark of 100, so its bar runs to 140: a peak of 105 fills
    // three quarters of the track.
    f32 scale = kind == QV_GOAL_PEAK_GAUGE ? 140.0f : 100.0f;
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.padding = LayoutPadding{0, 0, 2 * s, 2 * s};
    row.child_gap = (u16)(14 * s);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);

    UIElementDesc name{};
    name.width = qv_ui_fixed(180 * s);
    qv_ui_open(&name);
    text(ctx, qv_objective_name(w->scenario, kind), 16, k_ink, 700);
    close();
    UIElementDesc reading{};
    reading.width = qv_ui_fixed(70 * s);
    qv_ui_open(&reading);
    text(ctx, qv_format_goal_value_near(w->scenario, goal, value, a), 18, passed ? k_ink : k_red, 700);
    close();

    UIElementDesc track{};
    track.width = qv_ui_fixed(200 * s);
    track.height = qv_ui_fixed(10 * s);
    track.background = k_track;
    track.corner_radius = qv_ui_radius(5 * s);
    qv_ui_open(&track);
    UIElementDesc fill{};
    f32 f = value / scale;
    // Held between empty and full, so a peak of 150 fills the 200 units and does not run past the
    // track.
    fill.width = qv_ui_fixed((f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f) * 200 * s);
    fill.height = qv_ui_grow();
    fill.corner_radius = qv_ui_radius(5 * s);
    fill.background = passed ? k_green : k_red;
    qv_ui_open(&fill);
    close();
    UIElementDesc tick{};
    tick.width = qv_ui_fixed(3 * s);
    tick.height = qv_ui_fixed(18 * s);
    tick.background = k_ink;
    // Floating takes the mark out of the track's row, so it can lie over the fill instead of being
    // placed after it.
    tick.floating.attach_to = LAYOUT_ATTACH_TO_PARENT;
    tick.floating.clip_to = 1; // scrolled out of the review with its row, not drawn over the footer
    tick.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    tick.pointer_mode = 1;
    // Half the mark's width is taken off to centre it on the threshold: a goal of 60% lies at 120
    // of the 200 units, so the mark starts at 118.5.
    tick.floating_offset[0] = goal->threshold / scale * 200 * s - 1.5f * s;
    // The mark is 18 high on a track of 10, so starting 4 above leaves it standing out equally at
    // both edges.
    tick.floating_offset[1] = -4 * s;
    qv_ui_open(&tick);
    close();
    close();

    StringBuilder sb;
    sb_create(&sb, 64, a);
    sb_appendf(&sb, "goal % · ", qv_format_metric(a, kind, goal->threshold));
    // The distance is printed without a sign and the words after it give the side: farms at 58%
    // against 60% read "2 short", a peak of 104 against a limit of 100 reads "4 over".
    append_gap(&sb, fabsf(value - goal->threshold));
    if (passed) sb_append_cstr(&sb, " to spare");
    else sb_appendf(&sb, " % ", goal->direction != QV_AT_LEAST ? "over" : "short");
    text(ctx, String{sb_data(&sb), (u32)sb_len(&sb)}, 13, passed ? k_muted : k_red, passed ? 0 : 600);
    qv_hud_spacer(ctx);
    if (passed) qv_hud_stamp(ctx, "PASSED", &k_green, 13, -3);
    else qv_hud_stamp(ctx, "FAILED", &k_red, 13, 3);
    close();
}

// Compares the boxes already laid out for the body and its content, and is false while either has
// none. The slack of 2 keeps a rounding difference from calling for a scroll: content ending at
// 501 in a body ending at 500 shows no hint.
bool qv_hud_results_more_below(void)
{
    QvHudRect body{}, content{};
    return qv_hud_box(qv_hud_id("QvResultsBody"), &body) && qv_hud_box(qv_hud_id("QvResultsContent"), &content) &&
           content.y + content.height > body.y + body.height + 2.0f;
}

// Each button is drawn and tested for a click by the same call, so a condition placed before it
// decides whether it appears at all.
void qv_hud_results_footer(QvHudBuildContext *ctx, bool approved, bool has_next)
{
    f32 s = ctx->ui_scale;
    QvGame *g = ctx->game;
    bool hint = qv_hud_results_more_below();
    UIElementDesc d;
    // Fills in the whole declaration, so the page's own padding and gap must be set after it.
    qv_hud_page_footer_decl(ctx, &d, qv_hud_id("QvResultsFooter"));
    d.padding = LayoutPadding{30 * s, 30 * s, 8 * s, 14 * s};
    d.child_gap = (u16)(6 * s);
    qv_ui_open(&d);
    if (hint) text(ctx, "MORE IN THE REVIEW BELOW · SCROLL: ORDERS, TIMELINE, SCORE", 11, k_red, 700);
    open_row(12 * s);
    if (qv_hud_button(ctx, QV_BTN_CASE_FILES, "CASE FILES  Esc", 0, 44, &k_track, &k_track_hover, &k_ink, 14))
        g->title_request = 1;
    qv_hud_spacer(ctx);
    static const UIColor brown{120, 84, 32, 255}, brown_hover{150, 108, 44, 255};
    // The flag is tested first, so under standard conditions the button is not drawn.
    if (g->variable_conditions &&
        qv_hud_button(ctx, QV_BTN_NEW_CONDITIONS, "NEW CONDITIONS  N", 0, 44, &brown, &brown_hover, &k_light, 14))
        g->new_conditions_request = 1;
    // Guidance is offered after a failed attempt at scenario 0 alone. Besides the retry it asks
    // for the coach and has the new shift start by itself.
    if (!approved && g->world.scenario == 0 &&
        qv_hud_button(ctx, QV_BTN_GUIDED_RETRY, "RETRY WITH GUIDANCE  G", 0, 44, &k_track, &k_track_hover, &k_ink, 14)) {
        g->retry_request = 1;
        ctx->state->auto_start = 1;
        qv_coach_request(ctx->state, true);
    }
    // Medal 4 is the highest, so an approved shift that has it is offered the same weather and not
    // a next medal.
    bool next_medal = approved && g->results.medal < 4;
    static const UIColor primary{38, 70, 92, 255}, primary_hover{56, 100, 128, 255};
    const char *retry = next_medal ? "RETRY FOR NEXT MEDAL  R" : "RETRY SAME WEATHER  R";
    // Retry wears the primary colours when it is the main way onward; with a next shift on offer
    // it steps back to the plain ones.
    bool clicked = has_next ? qv_hud_button(ctx, QV_BTN_RETRY, retry, 0, 44, &k_track, &k_track_hover, &k_ink, 15)
                            : qv_hud_button(ctx, QV_BTN_RETRY, retry, 0, 44, &primary, &primary_hover, &k_light, 15);
    if (clicked) {
        g->retry_request = 1;
        ctx->state->auto_start = 1;
    }
    static const UIColor next{46, 120, 74, 255}, next_hover{60, 150, 94, 255};
    // The request holds the scenario's index plus one, so from scenario 2 the value 4 opens
    // scenario 3. The caller clears has_next on the last scenario.
    if (has_next && qv_hud_button(ctx, QV_BTN_NEXT, "NEXT SHIFT →  Enter", 0, 44, &next, &next_hover, &k_light, 17))
        g->open_request = g->world.scenario + 2;
    close();
    close();
}

// Orders review ------------------------------------------------------------------------------

void qv_hud_review_cell(QvHudBuildContext *ctx, f32 width, String t, f32 size, UIColor color, u16 weight)
{
    // Widths are given in design units and scaled here. A width of 0 makes the cell take what the
    // row has left, as the verdict column does.
    UIElementDesc d{};
    d.width = width > 0.0f ? qv_ui_fixed(width * ctx->ui_scale) : qv_ui_grow();
    qv_ui_open(&d);
    text(ctx, t, size, color, weight);
    close();
}

QvReviewVerdict qv_review_verdict(bool measured, bool later, f32 I, f32 J, f32 gain)
{
    // Must come first: for an unmeasured order the caller passes the forecast as the observed
    // value, which makes J zero and would read as delivered.
    if (!measured) return {"filed before the 30 s observation", k_muted};
    // Later orders share in the reading, so the verdict is coarser and a good result is not
    // coloured as this order's success.
    if (later) {
        if (I <= -1.0f) return {"with later orders: harmful", k_red};
        if (J < -2.0f) return {"with later orders: fell short", k_red};
        return {"with later orders: as forecast or better", k_ink};
    }
    if (I > -1.0f) {
        // With 50 forecast without the order and 60 with it, an observed 63 gives I 13 and J 3,
        // which is better than forecast. An observed 55 gives J -5 and falls short.
        if (J > 2.0f) return {"better than forecast", k_green};
        if (J >= -2.0f) {
            if (gain >= 1.0f || I >= 1.0f) return {"delivered as forecast", k_green};
            return {"as forecast: little effect", k_muted};
        }
        return {"fell short of forecast", k_red};
    }
    // From here the order left things at least a point worse, and J tells whether that was
    // expected: 60 without, 55 with and 58 observed give I -2 and J 3, harmful but less than
    // forecast.
    if (J > 2.0f) return {"harmful, less than forecast", k_red};
    if (J >= -2.0f) return {"harmful, as forecast", k_red};
    return {"harmful, worse than forecast", k_red};
}

// Design widths of the seven columns, in the order of the heads below; the 0 marks the column that
// grows.
static const f32 k_widths[7] = {46, 150, 170, 64, 190, 76, 0};
static const char *const k_heads[7] = {"LEFT", "ORDER", "WHERE (WHEN FILED)", "GOAL", "FORECAST: NONE → WITH", "OBSERVED", "VERDICT"};

// Kinds past the peak gauge are named "Goal"; the column width is measured with that word as well.
static const char *review_goal_name(i32 K, bool coast)
{
    return K == QV_GOAL_FARM         ? "Farms"
           : K == QV_GOAL_TOWN       ? "Town"
           : K == QV_GOAL_BRIDGE     ? (coast ? "Quay bridge" : "Bridge")
           : K == QV_GOAL_FOREST     ? "Forest"
           : K == QV_GOAL_PEAK_GAUGE ? (coast ? "Harbour peak" : "River peak")
                                     : "Goal";
}

// The table's design widths, widened where a one-word head or a goal's name would not fit on
// one line under the text floor of small screens.
static void review_widths(QvHudBuildContext *ctx, f32 *out)
{
    f32 s = ctx->ui_scale;
    bool coast = qv_scenario_is_coast(ctx->game->world.scenario);
    for (u32 c = 0; c < 7; c++) {
        out[c] = k_widths[c];
        // The growing column is left alone, and heads with a space in them are passed over since
        // they can break at it. The measured width is divided by the scale because the cell
        // multiplies by it again.
        if (out[c] > 0 && !strchr(k_heads[c], ' '))
            out[c] = fmaxf(out[c], ceilf(qv_hud_text_width_z(ctx, k_heads[c], 12, 700)) / s);
    }
    // Runs one kind past the peak gauge so that the fallback name is measured too.
    for (i32 K = QV_GOAL_FARM; K <= QV_GOAL_PEAK_GAUGE + 1; K++)
        out[3] = fmaxf(out[3], ceilf(qv_hud_text_width_z(ctx, review_goal_name(K, coast), 13, 600)) / s);
}

// The peak is not among the goal readings but stored beside them in the receipt, so it is handed
// in and returned for kinds other than the first four.
static f32 reading_of(const QvGoalReadings &r, f32 peak, i32 kind)
{
    switch (kind) {
    case QV_GOAL_FARM: return r.farm_moisture;
    case QV_GOAL_TOWN: return r.town_health;
    case QV_GOAL_BRIDGE: return r.bridge_health;
    case QV_GOAL_FOREST: return r.forest_preserved;
    default: return peak;
    }
}

// A reading of the row's goal kind as the goals panel prints it: "62%", "<60%", "69.8%", "96".
static QvShownReading value_of(const QvWorld *w, i32 kind, f32 v, Allocator *a)
{
    // A kind outside the known range is formatted with no goal to compare against.
    const QvObjective *goal = kind >= QV_GOAL_FARM && kind <= QV_GOAL_PEAK_GAUGE ? qv_find_objective(w, (u32)kind) : nullptr;
    QvShownReading r = qv_shown_goal_reading(w->scenario, goal, v, 0, a);
    if (kind >= QV_GOAL_FARM && kind <= QV_GOAL_FOREST) r.text = fmt_alloc(a, "%%", r.text, '%');
    return r;
}

// One order as a table row: the two forecasts made when it was filed, what was observed, and a
// verdict drawn from the three.
static void order_row(QvHudBuildContext *ctx, u32 i, const QvOrderReceipt *r, const f32 *widths)
{
    f32 s = ctx->ui_scale;
    const QvGame *g = ctx->game;
    const QvWorld *w = &g->world;
    Allocator *a = &ctx->scratch;
    i32 K = qv_order_key_objective(g, r);
    // The sign that makes better positive: 1 where higher is better, -1 for the peak gauge and for
    // a goal set as a limit.
    f32 d = K == QV_GOAL_PEAK_GAUGE ? -1.0f : 1.0f;
    for (u32 k = 0; k < qv_count(w->goal_count, QV_MAX_GOALS); k++) {
        if (w->goals[k].kind != K) continue;
        if (w->goals[k].direction != QV_AT_LEAST) d = -1.0f;
        break;
    }
    // Kinds outside farm to forest are all read and printed as the peak gauge, so the three
    // readings below are of one metric.
    bool peak = K < QV_GOAL_FARM || K > QV_GOAL_FOREST;
    f32 none = reading_of(r->without_order, r->peak_without, peak ? QV_GOAL_PEAK_GAUGE : K);
    f32 with = reading_of(r->with_order, r->peak_with, peak ? QV_GOAL_PEAK_GAUGE : K);
    f32 measured = reading_of(r->measured_readings, r->measured_peak, peak ? QV_GOAL_PEAK_GAUGE : K);
    // The forecast stands in when nothing was measured. It never reaches the page as an
    // observation: the cell prints "--" and the verdict returns before using it.
    f32 observed = r->measured ? measured : with;
    i32 vk = peak ? QV_GOAL_PEAK_GAUGE : K;
    // The forecast's change is the one between its two readings as the cell prints them.
    QvShownReading none_shown = value_of(w, vk, none, a), with_shown = value_of(w, vk, with, a);
    // Taking the change from the printed values keeps the word beside them true to what is read: a
    // peak forecast of 104 → 92 changes by -12, which the sign turns into a gain of 12, "better".
    f32 gain = d * (f32)qv_reading_change(none_shown, with_shown).points;

    UIElementDesc row{};
    row.id = named("QvOrderRow", i, 0x9E3779B9u);
    row.width = qv_ui_grow();
    row.child_gap = (u16)(8 * s);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    qv_hud_review_cell(ctx, widths[0], qv_format_clock_left(w, r->filed_tick, &ctx->scratch), 13, k_ink, 0);
    i32 kind = r->order.kind;
    const char *tool = kind == 1 ? "Rain Release" : kind == 2 ? "Wind Director" : kind == 3 ? "Sunshine Lens" : "No tool";
    // The price is set here by the order's kind and not read from the order log, so a change to
    // the IP prices has to be made here too.
    i32 cost = kind == 1 ? 2 : (kind == 2 || kind == 3) ? 1 : 0;
    qv_hud_review_cell(ctx, widths[1], fmt_alloc(a, "% · % IP", tool, cost), 13, k_ink, 600);
    qv_hud_review_cell(ctx, widths[2], qv_order_place_label(ctx, r), 12, k_ink, 0);
    bool coast = qv_scenario_is_coast(w->scenario);
    const char *goal = review_goal_name(K, coast);
    qv_hud_review_cell(ctx, widths[3], String{goal, (u32)strlen(goal)}, 13, k_ink, 600);
    String forecast = fmt_alloc(a, "% → %  (%)", none_shown.text, with_shown.text,
                                gain > 0 ? "better" : gain < 0 ? "worse" : "no change");
    // Red needs a full point of loss, matching the verdict's mark for harm.
    qv_hud_review_cell(ctx, widths[4], forecast, 13, gain > -1.0f ? k_ink : k_red, 0);
    qv_hud_review_cell(ctx, widths[5], r->measured ? value_of(w, vk, measured, a).text : String{"--", 2}, 13, k_ink, 700);
    QvReviewVerdict v = qv_review_verdict(r->measured, r->superseded, d * (observed - none), d * (observed - with), gain);
    qv_hud_review_cell(ctx, widths[6], String{v.text, (u32)strlen(v.text)}, 12, v.color, 600);
    close();
}

// Shows what each order was worth by replaying the shift with that order left out. The line on the
// whole plan stands from the start, while the rows wait until the shift is filed and the replays
// are done, so no half-finished figures appear.
void qv_hud_evidence(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    const QvGame *g = ctx->game;
    const QvReviewState &rv = g->review;
    Allocator *a = &ctx->scratch;
    u32 m = qv_count(rv.count, QV_MAX_REVIEWS);
    if (m == 0) return;
    UIElementDesc d{};
    d.id = qv_hud_id("QvEvidence");
    d.width = qv_ui_grow();
    d.padding.top = 6 * s;
    d.child_gap = (u16)(3 * s);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&d);
    text(ctx, "YOUR COMPLETE PLAN", 12, k_muted, 700);
    paragraph(ctx, qv_orders_evidence_text(g, a), 13, k_ink, 0);
    bool ready = g->results.filed && !rv.review_running;
    open_row(8 * s);
    text(ctx, "EVIDENCE · THE SHIFT REPLAYED WITHOUT EACH ORDER", 12, k_muted, 700);
    qv_hud_spacer(ctx);
    if (!ready) {
        // Each record that has been replayed adds one, giving the progress as "2 of 5".
        u32 done = 0;
        for (u32 i = 0; i < m; i++) done += rv.records[i].replayed != 0;
        text(ctx, fmt_alloc(a, "Reviewing... % of %", done, m), 12, k_muted, 600);
    }
    close();
    if (ready) {
        u32 goals = qv_count(g->world.goal_count, QV_MAX_GOALS);
        for (u32 i = 0; i < m; i++) {
            UIColor c = k_ink;
            if (goals) {
                u32 gi = qv_order_main_objective(g, i);
                // The colour follows the order's effect on its main goal: a point or more is
                // green, a point or more of harm is red. An index past the goal array counts as no
                // effect, which keeps the plain ink.
                f32 e = gi < QV_MAX_GOALS ? rv.records[i].effect[gi] : 0.0f;
                c = e >= 1.0f ? k_green : e > -1.0f ? k_ink : k_red;
            }
            UIElementDesc e{};
            e.id = named("QvEvidenceRow", i, 0x9E3779B9u);
            e.width = qv_ui_grow();
            qv_ui_open(&e);
            paragraph(ctx, qv_order_evidence_text(g, i, a), 13, c, 0);
            close();
        }
    } else {
        text(ctx, "Reviewing... the clerk is replaying the shift without each order.", 13, k_muted, 0);
    }
    close();
}

// Takes one of three forms: a single sentence when nothing was filed, a plain list from the order
// log when no receipts exist, or the table of forecasts against observations followed by the
// evidence.
void qv_hud_orders_review(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    const QvGame *g = ctx->game;
    Allocator *a = &ctx->scratch;
    // Counts every receipt of the shift, so it can exceed what the ring still holds; the heading
    // then says how many of them are listed.
    u32 n = g->receipt_count;
    open_row(0, 2 * s);
    text(ctx, "ORDERS REVIEW · FORECAST SHOWN VS OBSERVED", 13, k_muted, 700);
    qv_hud_spacer(ctx);
    if (n > QV_RECEIPT_RING) text(ctx, fmt_alloc(a, "last % of % orders", (u32)QV_RECEIPT_RING, n), 12, k_muted, 0);
    else text(ctx, "measured 30 s after each order", 12, k_muted, 0);
    close();

    UIElementDesc box{};
    box.id = qv_hud_id("QvOrdersReview");
    box.width = qv_ui_grow();
    box.padding = LayoutPadding{10 * s, 10 * s, 8 * s, 8 * s};
    box.child_gap = (u16)(3 * s);
    box.background = k_box;
    box.corner_radius = qv_ui_radius(4 * s);
    box.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&box);
    // Every filed order counts, not only those filed against a forecast on screen: a replay's are
    // listed from the shift's order log.
    const QvWorld &w = g->world;
    u32 logged = qv_count(w.order_log_count, QV_MAX_ORDER_LOG);
    // This function runs every frame, so the flag keeps the log to one line per results page.
    if (!ctx->state->results.review_logged) {
        ctx->state->results.review_logged = 1;
        JX_LOG_INFO("weather", "results: the orders review lists % orders (% against a forecast shown)",
                    n ? (n < QV_RECEIPT_RING ? n : (u32)QV_RECEIPT_RING) : logged, n);
    }
    if (n == 0) {
        if (logged == 0)
            text(ctx, "No orders were filed this shift: the weather ran as forecast with no intervention.", 14, k_ink, 0);
        else
            paragraph(ctx,
                      fmt_alloc(a, "% order% filed with no forecast on screen, so there is nothing to compare:",
                                logged, logged == 1 ? " was" : "s were"),
                      14, k_ink, 0);
        for (u32 i = 0; i < logged; i++) {
            const QvOrderLogEntry &e = w.order_log[i];
            String left = qv_format_clock_left(&w, e.tick, a);
            String label = qv_order_label(&w, &e.order, a);
            // A negative cost marks an emergency order. The length is in bytes: two spaces, two
            // bytes for the dot and nine letters make 13.
            String cost = e.cost >= 0 ? fmt_alloc(a, " \xC2\xB7 % IP", e.cost) : String{" \xC2\xB7 emergency", 13};
            paragraph(ctx, fmt_alloc(a, "[% left]  %%", left, label, cost), 13, k_ink, 0);
        }
        // Closes the box that was opened above the branch; this early return has to do it itself.
        close();
        return;
    }
    // Worked out once and used for both the heads and the rows, which keeps the columns in line.
    f32 widths[7];
    review_widths(ctx, widths);
    open_row(8 * s);
    for (u32 c = 0; c < 7; c++) qv_hud_review_cell(ctx, widths[c], String{k_heads[c], (u32)strlen(k_heads[c])}, 12, k_muted, 700);
    close();
    u32 c = n < QV_RECEIPT_RING ? n : (u32)QV_RECEIPT_RING;
    for (u32 i = 0; i < c; i++) {
        // Starts at the oldest receipt still held. With 10 filed and a ring of 8, i = 0 gives slot
        // 2 and i = 7 gives slot 1, the newest. As c is never above n, the subtraction cannot
        // wrap.
        const QvOrderReceipt *r = &g->receipts[(n + i - c) % QV_RECEIPT_RING];
        if (!r->active) continue;
        order_row(ctx, i, r, widths);
    }
    qv_hud_evidence(ctx);
    close();
}

// The page ------------------------------------------------------------------------------------

struct GradeStamp {
    const char *text;
    UIColor color;
};

// A failed shift is stamped by its outcome and the medal is not looked at. Medals 0 to 2 share
// their words and differ in colour.
static GradeStamp grade_stamp(bool passed, i32 outcome, u32 medal)
{
    if (!passed) return {outcome == QV_OUTCOME_CATASTROPHE ? "CATASTROPHE" : "NOT APPROVED", k_red};
    switch (medal) {
    case 0: return {"SHIFT APPROVED", k_muted};
    case 1: return {"SHIFT APPROVED", k_red};
    case 2: return {"SHIFT APPROVED", k_green};
    case 3: return {"COMMENDED", k_amber};
    case 4: return {"DISTINGUISHED", k_purple};
    default: return {"UNFILED", k_muted};
    }
}

// Makes the element clip vertically and shifts its children by the scroll position the layout
// keeps for the id. While the layout has no data for that id the offsets stay as they were.
static void scroll_clip(UIElementDesc *d, LayoutElementId id)
{
    d->clip.vertical = 1;
    LayoutScrollContainerData data = layout_get_scroll_container_data(id);
    if (data.found && data.scroll_position) {
        d->clip.child_offset_x = data.scroll_position->x;
        d->clip.child_offset_y = data.scroll_position->y;
    }
}

// Prints the event log in a box of fixed height that scrolls by itself inside the page.
void qv_hud_timeline(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    const QvWorld *w = &ctx->game->world;
    Allocator *a = &ctx->scratch;
    UIElementDesc d{};
    d.id = qv_hud_id("QvTimeline");
    d.width = qv_ui_grow();
    d.height = qv_ui_fixed(140 * s);
    d.padding = LayoutPadding{10 * s, 10 * s, 8 * s, 8 * s};
    d.child_gap = (u16)(3 * s);
    d.background = k_box;
    d.corner_radius = qv_ui_radius(4 * s);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    // Needs the id set above, since the scroll position is looked up by it.
    scroll_clip(&d, d.id);
    qv_ui_open(&d);
    u32 drawn = 0, n = qv_count(w->log_count, QV_MAX_LOG);
    for (u32 i = 0; i < n; i++) {
        const QvLogEntry &e = w->log[i];
        // Entries skipped here or for an empty line are not counted as drawn, so a log of nothing
        // else still ends in the quiet-shift sentence.
        if (e.kind == QV_LOG_EVENT && (i32)e.value == 3) continue;
        String line = qv_event_log_line(w, i, a);
        if (line.len == 0) continue;
        bool strong = e.kind == 0 || e.kind == 4 || e.kind == 8 || e.kind == 10 || e.kind == 13 || e.kind == 15;
        text(ctx, fmt_alloc(a, "[% left]  %", qv_format_clock_left(w, e.tick, a), line), 14,
             strong ? k_ink : k_muted, strong ? 600 : 0);
        drawn++;
    }
    if (!drawn) text(ctx, "A quiet shift. Nothing of note was recorded.", 14, k_ink, 0);
    close();
}

// Lets the next results page write its orders review line to the log again.
void qv_results_phase_changed(QvHudState *s) { s->results.review_logged = 0; }

// Builds the whole page each frame from the filed results. The readings passed in are the closing
// ones, used by the outcome sentence and the goal rows.
void qv_hud_results(QvHudBuildContext *ctx, QvWorldReadings readings)
{
    f32 s = ctx->ui_scale;
    QvGame *g = ctx->game;
    const QvWorld *w = &g->world;
    Allocator *a = &ctx->scratch;
    LayoutElementId in_id = qv_hud_id("QvResultsIn");
    // Eases towards 1 after the page appears and drives both the scrim and the card: at 0.5 the
    // scrim's alpha is 85 and the card sits 15 units low.
    f32 in = ui_animate(ctx->frame->ui, &in_id, 1.0f);
    bool passed = w->outcome == QV_OUTCOME_APPROVED;

    UIElementDesc scrim{};
    scrim.id = qv_hud_id("QvResultsScrim");
    scrim.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    scrim.floating.z_index = 10;
    scrim.width = qv_ui_grow();
    scrim.height = qv_ui_grow();
    scrim.align_x = LAYOUT_ALIGN_X_CENTER;
    scrim.align_y = LAYOUT_ALIGN_Y_CENTER;
    scrim.background = UIColor{8, 18, 28, 170.0f * in};
    qv_ui_open(&scrim);
    qv_hud_mark_panel(ctx, QV_PANEL_RESULTS);

    UIElementDesc card;
    qv_hud_page_card_decl(ctx, &card, qv_hud_id("QvResults"), 1000);
    // The shared card's padding, gap and clip are dropped: the body and the footer bring their own
    // padding, and the body does the scrolling.
    card.padding = LayoutPadding{};
    card.child_gap = 0;
    card.clip = UIClip{};
    card.transform.enabled = 1;
    card.transform.translate_y = (1.0f - in) * 30 * s;
    // While the body is held short to end on a whole line the card keeps its full height, so the
    // footer and the lines stay where the hold was measured.
    f32 body_max = ctx->state->layout.results_body_max;
    if (body_max > 0) card.height = qv_ui_fixed(card.height.max);
    qv_ui_open(&card);

    UIElementDesc body;
    qv_hud_page_scroll_body_decl(ctx, &body, qv_hud_id("QvResultsBody"));
    body.padding = LayoutPadding{30 * s, 30 * s, 18 * s, 8 * s};
    body.direction = LAYOUT_TOP_TO_BOTTOM;
    body.height.max = body_max;
    qv_ui_open(&body);
    UIElementDesc content{};
    content.id = qv_hud_id("QvResultsContent");
    content.width = qv_ui_grow();
    content.child_gap = (u16)(6 * s);
    content.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&content);

    // Header.
    QvCaseFile info;
    qv_case_file_info(&info, w->scenario);
    open_row(0);
    UIElementDesc head{};
    head.child_gap = (u16)(2 * s);
    head.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&head);
    text(ctx, "QUORVANE · SHIFT REVIEW", 13, k_muted, 700);
    text(ctx, fmt_alloc(a, "% · %", info.code, info.title), 24, k_ink, 700);
    u32 L = shift_length(w);
    // Ticks are tenths of a second, so a shift of 3000 ticks is formatted as 300 s.
    text(ctx, fmt_alloc(a, "Filed with % left of % · %", qv_format_clock_left(w, w->tick, a),
                       qv_format_seconds_clock(ctx, (f32)L * 0.1f), qv_conditions_label(g, a)),
         12, k_muted, 0);
    close();
    qv_hud_spacer(ctx);
    // One stamp at most: a first approval outranks a first one under variable conditions.
    if (g->results.first_approval) qv_hud_stamp(ctx, "FIRST APPROVAL", &k_green, 13, 4);
    else if (g->results.first_variable_approval) qv_hud_stamp(ctx, "FIRST VARIABLE APPROVAL", &k_green, 13, 4);
    GradeStamp stamp = grade_stamp(passed, w->outcome, g->results.medal);
    qv_hud_stamp(ctx, stamp.text, &stamp.color, 30, -6);
    close();
    // A career that is not being saved is said first, where the player cannot miss it.
    String not_saved = qv_not_saved_text(a);
    if (g->results.not_saved && not_saved.len) paragraph(ctx, not_saved, 15, k_red, 700);

    // Lesson.
    UIElementDesc lesson{};
    lesson.id = qv_hud_id("QvResultsLesson");
    lesson.width = qv_ui_grow();
    lesson.padding = LayoutPadding{16 * s, 16 * s, 10 * s, 10 * s};
    lesson.child_gap = (u16)(5 * s);
    lesson.corner_radius = qv_ui_radius(6 * s);
    lesson.direction = LAYOUT_TOP_TO_BOTTOM;
    lesson.background = passed ? UIColor{222, 236, 214, 255} : UIColor{246, 222, 206, 255};
    lesson.border_color = passed ? k_green : k_red;
    lesson.border_width = LayoutBorderWidth{4 * s, 0, 0, 0, 0};
    qv_ui_open(&lesson);
    paragraph(ctx, qv_outcome_text(ctx, readings), 18, k_ink, 700);
    String summary = qv_filing_summary_text(g, a);
    if (summary.len) paragraph(ctx, fmt_alloc(a, "\"%\"", summary), 15, k_muted, 600);
    open_row(10 * s);
    text(ctx, passed ? "NEXT MEDAL" : "TRY THIS", 13, passed ? k_green : k_red, 700);
    UIElementDesc grow_box{};
    grow_box.width = qv_ui_grow();
    qv_ui_open(&grow_box);
    static const char *reviewing =
        "Reviewing the shift: replaying your orders to find what would have changed the result...";
    // The search for a better attempt matters to a failed shift, so an approved one shows its
    // review text without waiting for the lesson.
    String review = !passed && g->lesson.state == QV_LESSON_RUNNING ? String{reviewing, (u32)strlen(reviewing)}
                                                                    : qv_review_text(g, a);
    paragraph(ctx, review, 15, k_ink, 0);
    close();
    close();
    if (g->results.all_approved) paragraph(ctx, qv_career_summary_text(g, a), 15, k_green, 700);
    close();

    // Goals, ladder, orders, timeline.
    for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++) {
        const QvObjective *goal = &w->goals[i];
        // The printed value and the verdict come from separate calls: the closing reading fills
        // the row, while the goal's live metric decides whether it passed.
        qv_hud_results_goal_row(ctx, goal, qv_goal_closing_value(w, &readings, (u32)goal->kind), qv_goal_met(w, goal));
    }
    qv_hud_medal_ladder(ctx, w->scenario, g->results.medal);
    qv_hud_orders_review(ctx);
    open_row(0, 2 * s);
    text(ctx, "EVENT TIMELINE", 13, k_muted, 700);
    qv_hud_spacer(ctx);
    text(ctx, "in order of time · scroll for more", 12, k_muted, 0);
    close();
    qv_hud_timeline(ctx);

    // Score and record.
    const QvScoreBreakdown &b = g->results.breakdown;
    open_row(10 * s);
    UIElementDesc score{};
    score.width = qv_ui_grow();
    qv_ui_open(&score);
    text(ctx,
         fmt_alloc(a, "Score % = approval % + goals % + margins % + standing % + rain on target % + unused IP %", b.total,
                   b.approval_points, b.goal_points, b.margin_points, b.standing_points, b.rain_points, b.ip_points),
         13, k_muted, 600);
    close();
    // An unfiled shift gets the first index past the record tables, which fails the test below and
    // leaves the record line out.
    u32 slot = g->results.filed ? g->scenario : (u32)QV_RECORD_SLOTS;
    if (slot < QV_RECORD_SLOTS) {
        bool variable = g->results.variable_used != 0;
        // Standard and variable conditions keep separate records, so attempts and approvals are
        // counted for the kind just played.
        const QvShiftRecord &rec = variable ? g->progress.variable_shifts[slot] : g->progress.shifts[slot];
        // Needs a second approval, so the first one, which has no earlier pass to beat, is not
        // stamped as a new best.
        if (g->results.new_best_shown && rec.passes > 1) qv_hud_stamp(ctx, "NEW BEST", &k_green, 11, -4);
        text(ctx, fmt_alloc(a, "% conditions record: attempt % · % approved%", variable ? "Variable" : "Standard", rec.attempts,
                            rec.passes, g->scripted ? " (not saved)" : ""),
             13, k_muted, 0);
    }
    close();

    close(); // content
    close(); // body
    // While the body is held short and the card keeps its full height, this filler takes the space
    // between them, so the footer stays at the bottom edge.
    if (body_max > 0) {
        UIElementDesc rest{}; // the part of a line the body leaves above the footer
        rest.width = qv_ui_grow();
        rest.height = qv_ui_grow();
        qv_ui_open(&rest);
        close();
    }
    // The next shift opens after an approval alone, and scenario 5 is the last of the six, so it
    // offers none.
    qv_hud_results_footer(ctx, passed, passed && w->scenario + 1 < 6);
    close(); // card
    close(); // scrim
}
