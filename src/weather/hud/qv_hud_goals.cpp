// The goal panels of the left column: the compact goals list with its rain receipt, the
// expanded live conditions with the gauge card and the closing projection, and the live status
// strip. One goal-state rule and one choice of closing record serve them all.
#include "weather/hud/qv_hud_desk.h"

#include "lib/fmt.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_goals.h"

#include <math.h>
#include <string.h>

// Builds the goal displays from two sources: live world readings and a closing forecast.
// qv_hud_goal_state turns a reading into met, lost and cannot-recover flags, qv_hud_closing_record
// picks the forecast, and the panels turn both into text, colours and chips. The compact list and
// the expanded conditions are alternative views switched through desk.more_view, and an early
// coach stage cuts both down to the farm goal. qv_desk_track_orders must run each frame of play,
// because the rain receipt compares current moisture with the value it stored at the last filing.
static const UIColor k_white{236, 238, 230, 255};
static const UIColor k_muted{176, 194, 202, 255};
static const UIColor k_dim{152, 172, 184, 255};
static const UIColor k_green{128, 212, 156, 255};
static const UIColor k_amber{240, 200, 112, 255};
static const UIColor k_orange{236, 152, 92, 255};
static const UIColor k_red{228, 92, 80, 255};
static const UIColor k_blue{112, 176, 232, 255};
static const UIColor k_rule{62, 98, 118, 255};
static const UIColor k_button{30, 58, 76, 245};
static const UIColor k_button_hover{48, 76, 92, 255};

// Truncates toward zero, so a scaled gap of 7.5 becomes 7. Width sums must go through this
// function too, or they drift from what the layout uses.
static u16 gap(f32 v) { return (u16)v; }
static FmtArg whole(f32 v) { return fmt_prec(v, 0); }

// While this is true the panels show the farm goal alone and replace the others with a count of
// goals to come.
static bool coach_holds_goals(const QvHudState *s) { return qv_coach_desk_stage(s) < 2; }

// Every goal loop in these panels takes its bound from here, so indices agree between panels and
// with the bits of the fail masks.
static u32 goal_count(const QvGame *g) { return qv_count(g->world.goal_count, QV_MAX_GOALS); }

static bool has_kind(const QvGame *g, i32 kind)
{
    for (u32 i = 0; i < goal_count(g); i++)
        if (g->world.goals[i].kind == kind) return true;
    return false;
}

// A right-aligned cell of fixed width in pixels.
static void cell_open_px(f32 width)
{
    UIElementDesc d{};
    d.width = qv_ui_fixed(width);
    d.align_x = LAYOUT_ALIGN_X_RIGHT;
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&d);
}

static void row_open(QvHudBuildContext *ctx, LayoutElementId id, f32 spacing)
{
    UIElementDesc d{};
    d.id = id;
    d.width = qv_ui_grow();
    d.child_gap = gap(spacing * ctx->ui_scale);
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&d);
}

static LayoutElementId indexed_id(const char *name, u32 index)
{
    // The index is hashed with the name, so rows built in a loop get separate ids from one
    // literal.
    return layout_hash_string(LayoutString{0, (i32)strlen(name), name}, index, 0);
}

// ---- goal states ----

f32 qv_hud_goal_reading(const QvGame *g, const QvWorldReadings *r, u32 kind)
{
    switch (kind) {
    case QV_GOAL_FARM: return r->farm_moisture;
    case QV_GOAL_TOWN: return r->town_health;
    case QV_GOAL_BRIDGE: return r->bridge_health;
    case QV_GOAL_FOREST: return r->forest;
    // The live gauge may already stand above the recorded peak. Taking the larger of the two makes
    // a new high count at once: a recorded 88 with a live 91 reads as 91.
    case QV_GOAL_PEAK_GAUGE: return fmaxf(g->world.peak_gauge, r->gauge);
    default: return qv_goal_metric(&g->world, kind);
    }
}

QvHudGoalState qv_hud_goal_state(const QvGame *g, const QvWorldReadings *r, u32 index)
{
    QvHudGoalState st{};
    // An index past the goals yields the zeroed state, which reads as neither met nor lost.
    if (index >= goal_count(g)) return st;
    const QvObjective &o = g->world.goals[index];
    st.reading = qv_hud_goal_reading(g, r, (u32)o.kind);
    st.met = qv_goal_met(&o, st.reading) ? 1 : 0;
    // An unmet goal counts as beyond recovery when it is an upper limit, or when its kind lies
    // between QV_GOAL_TOWN and QV_GOAL_FOREST. The second test is a range over the enum, so a kind
    // inserted between those two would join it. An unmet farm minimum stays recoverable, which is
    // why it shows amber and not red.
    st.cannot_recover = !st.met && (o.direction == QV_AT_MOST || (o.kind >= QV_GOAL_TOWN && o.kind <= QV_GOAL_FOREST));
    // Taken from the recorded fail bits and not from the reading, so a goal can be met now and
    // still be lost.
    st.lost = (g->world.stats.goal_fail_bits >> index) & 1u;
    return st;
}

const QvForecast *qv_hud_closing_record(const QvGame *g, u32 *current)
{
    // The record with the previewed order is used while it is current, and the one without new
    // orders otherwise. Callers that don't need to know which one they got may pass null for
    // current.
    u32 c = qv_closing_forecast_is_current(g);
    if (current) *current = c;
    return c ? &g->closing_order : &g->closing;
}

bool qv_hud_misses_at_closing(const QvForecast *f, u32 index)
{
    // The bound on index keeps the shift inside 32 bits, and a bit in either mask counts as a
    // miss. With fail_bits 4 and goal_fail_bits 1, goals 0 and 2 miss and goal 1 does not.
    return index < 32 && (((f->fail_bits | f->goal_fail_bits) >> index) & 1u);
}

static const UIColor *state_color(const QvHudGoalState &st)
{
    // Lost is tested before met, so a goal that failed earlier stays red even when its reading is
    // good again.
    return st.lost || st.cannot_recover ? &k_red : st.met ? &k_green : &k_amber;
}

// ---- the rain receipt's filing ----

void qv_desk_track_orders(QvHudState *s, const QvGame *g, f32 dt)
{
    QvHudDesk &d = s->desk;
    // A filing count below the one already seen means the count has started over. Adopting it and
    // clearing the kind keeps an order from the earlier run from bringing up a receipt, and the
    // next test then finds nothing new.
    if (d.orders_seen > g->filings) {
        d.orders_seen = g->filings;
        d.last_order_kind = 0;
    }
    // Several filings within one frame are taken as one, and the kind kept is that of the last
    // filed order.
    if (g->filings != d.orders_seen) {
        d.orders_seen = g->filings;
        d.last_order_kind = g->last_filed_order.kind;
        QvWorldReadings r;
        qv_world_readings(&r, &g->world);
        // This is the baseline for the receipt. It has to be read when the filing is noticed,
        // because later readings already include the effect being measured.
        d.moisture_at_order = r.farm_moisture;
        d.since_last_order = 0;
    }
    // The age grows with game speed and stands still while paused. At speed 4 the receipt's limit
    // of 45 is reached after about 11 seconds of frame time.
    if (!g->paused) d.since_last_order += (f32)g->speed * dt;
}

i32 qv_desk_last_order_kind(const QvHudState *s) { return s->desk.last_order_kind; }

f32 qv_desk_moisture_at_order(const QvHudState *s) { return s->desk.moisture_at_order; }

// ---- goals panel ----

void qv_hud_receipt(QvHudBuildContext *ctx, QvWorldReadings readings)
{
    const QvHudState *st = ctx->state;
    // The receipt belongs to the latest order alone: filing anything other than rain ends it, even
    // within the 45 units of time.
    if (qv_coach_mutes_notes(st) || st->desk.last_order_kind != QV_ORDER_RAIN || st->desk.since_last_order > 45.0f) return;
    f32 rise = readings.farm_moisture - st->desk.moisture_at_order;
    LayoutElementId key = qv_hud_id("QvReceiptT");
    // The target is 1 once moisture has risen by a full point since the order. From 41.0 at the
    // order, 42.5 now gives a rise of 1.5 and shows the receipt, while 41.6 leaves the target at
    // 0.
    f32 v = ui_animate(ctx->frame->ui, &key, rise >= 1.0f ? 1.0f : 0.0f);
    // The phase is tested after ui_animate, so the animation still receives its target outside the
    // running phase. Below 0.02 the element would be practically transparent, so it is not opened
    // at all and takes no room in the column.
    if (v < 0.02f || ctx->game->phase != QV_PHASE_RUNNING) return;
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.id = qv_hud_id("QvReceipt");
    d.width = qv_ui_grow();
    d.padding = LayoutPadding{10 * s, 10 * s, 5 * s, 5 * s};
    d.child_gap = gap(8 * s);
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    d.background = UIColor{46, 120, 74, 235 * v};
    d.corner_radius = qv_ui_radius(6 * s);
    d.border_color = UIColor{200, 255, 210, 255 * v};
    d.border_width = qv_ui_border(s);
    d.opacity_enabled = 1;
    d.opacity = v;
    qv_ui_open(&d);
    static const UIColor mint{200, 255, 210, 255};
    qv_hud_text_z(ctx, "MEASURED", 11, &mint, 700);
    // The points between the farms' reading at the order and now, as the panel reads them.
    const QvGame *g = ctx->game;
    QvShownChange points = qv_shown_change(g->scenario, qv_find_objective(&g->world, QV_GOAL_FARM),
                                           st->desk.moisture_at_order, readings.farm_moisture);
    qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "% since your rain", qv_format_points_change(&ctx->scratch, points, nullptr)), 14,
                  &k_white, 700);
    layout_close_element();
}

// The widths of the goals list's columns in pixels: the design widths, widened where the text
// floor of small screens makes a label or a verdict longer than its column.
struct GoalColumns {
    f32 label, now, closing;
};

// Text, colour, size and weight travel together so that goal_columns measures exactly what
// goal_row draws. The colour points at one of the static constants above, so it outlives the
// frame.
struct GoalVerdict {
    String text;
    const UIColor *color;
    f32 size;
    u16 weight;
};

static GoalVerdict goal_verdict(QvHudBuildContext *ctx, u32 i, const QvHudGoalState &st, const QvForecast *closing, bool holds)
{
    // Leaves before closing->goal_values is read, since an incomplete record has no final values
    // to show. A goal held back by the coach gets an empty text, and a forecast still being worked
    // out gets dots.
    if (!closing->complete || holds) return {holds ? String{"", 0} : String{"...", 3}, &k_muted, 13, 0};
    const QvObjective &o = ctx->game->world.goals[i];
    bool miss = qv_hud_misses_at_closing(closing, i);
    // A recorded loss outranks the forecast: a goal already lost reads LOST even where the closing
    // value would pass.
    const UIColor *c = st.lost ? &k_red : miss ? &k_orange : &k_green;
    const char *word = st.lost ? "LOST" : miss ? "MISS" : "PASS";
    String v = qv_format_goal_value_near(ctx->game->scenario, &o, closing->goal_values[i], &ctx->scratch);
    return {fmt_alloc(&ctx->scratch, "% %", v, word), c, 13, 700};
}

static f32 width_of(QvHudBuildContext *ctx, String t, f32 size, u16 weight)
{
    // Rounded up, because a fixed cell even a fraction narrower than its text would be too small
    // for it. A width of 61.2 gives 62.
    return ceilf(qv_hud_text_width(ctx, t.value, t.len, size, weight));
}

// Measures all visible rows before any is drawn, so that every row shares the same columns. The
// strings, sizes and weights here must match those in goal_row and in the caption row, or a text
// can outgrow its cell.
static GoalColumns goal_columns(QvHudBuildContext *ctx, const QvWorldReadings *r, const QvForecast *closing, bool holds)
{
    const QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    // The label column starts from nothing and grows to its longest text, while the two value
    // columns start from their design widths and can only widen.
    GoalColumns c{0, 44 * s, 86 * s};
    c.now = fmaxf(c.now, width_of(ctx, String{"NOW", 3}, 12, 700));
    c.closing = fmaxf(c.closing, width_of(ctx, String{"AT CLOSING", 10}, 12, 700));
    for (u32 i = 0; i < goal_count(g); i++) {
        const QvObjective &o = g->world.goals[i];
        // Rows the coach holds back are not drawn, so they must not widen the columns either.
        if (holds && o.kind != QV_GOAL_FARM) continue;
        QvHudGoalState st = qv_hud_goal_state(g, r, i);
        const char *name = qv_goal_short_label(g->scenario, (u32)o.kind);
        c.label = fmaxf(c.label, width_of(ctx, String{name, (u32)strlen(name)}, 14, 600));
        c.label = fmaxf(c.label, width_of(ctx, qv_format_goal_requirement(&ctx->scratch, &o), 12, 600));
        c.now = fmaxf(c.now, width_of(ctx, qv_format_goal_value_near(ctx->game->scenario, &o, st.reading, &ctx->scratch), 15, 700));
        GoalVerdict v = goal_verdict(ctx, i, st, closing, holds);
        c.closing = fmaxf(c.closing, width_of(ctx, v.text, v.size, v.weight));
    }
    return c;
}

static void goal_row(QvHudBuildContext *ctx, u32 i, const QvWorldReadings *r, const QvForecast *closing, bool holds,
                     const GoalColumns &cols)
{
    const QvGame *g = ctx->game;
    const QvObjective &o = g->world.goals[i];
    QvHudGoalState st = qv_hud_goal_state(g, r, i);
    row_open(ctx, indexed_id("QvGoalRow", i), 6);
    UIElementDesc label{};
    // The label takes whatever width the two fixed cells leave, which pushes the values to the
    // right edge.
    label.width = qv_ui_grow();
    label.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&label);
    qv_hud_text_z(ctx, qv_goal_short_label(g->scenario, (u32)o.kind), 14, &k_white, 600);
    qv_hud_text_s(ctx, qv_format_goal_requirement(&ctx->scratch, &o), 12, &k_muted, 600);
    layout_close_element();
    cell_open_px(cols.now);
    qv_hud_text_s(ctx, qv_format_goal_value_near(ctx->game->scenario, &o, st.reading, &ctx->scratch), 15, state_color(st), 700);
    layout_close_element();
    cell_open_px(cols.closing);
    GoalVerdict v = goal_verdict(ctx, i, st, closing, holds);
    qv_hud_text_s(ctx, v.text, v.size, v.color, v.weight);
    layout_close_element();
    // This second close ends the row itself. The receipt below is therefore a sibling under the
    // row and not a fourth cell in it.
    layout_close_element();
    if (o.kind == QV_GOAL_FARM) qv_hud_receipt(ctx, *r);
}

// Exactly 90 is still muted, 90.5 is orange, and 100 is red.
static const UIColor *gauge_color(f32 gauge) { return gauge >= 100 ? &k_red : gauge > 90 ? &k_orange : &k_muted; }

void qv_hud_goals(QvHudBuildContext *ctx, QvWorldReadings readings)
{
    QvHudState *st = ctx->state;
    const QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    bool holds = coach_holds_goals(st);
    u32 current = 0;
    const QvForecast *closing = qv_hud_closing_record(g, &current);
    // The columns come first because the panel's own width is worked out from them.
    GoalColumns cols = goal_columns(ctx, &readings, closing, holds);
    UIElementDesc d;
    // Fills d, which was declared without an initializer. The padding, gap and width assigned
    // below replace what the shared declaration set, so they must come after it.
    qv_hud_panel_decl(ctx, &d, qv_hud_id("QvObjectives"), 262);
    d.padding = LayoutPadding{12 * s, 12 * s, 8 * s, 10 * s};
    d.child_gap = gap(3 * s);
    // The panel widens by what the columns need beyond its design width, and no more.
    f32 need = d.padding.left + d.padding.right + 2 + cols.label + cols.now + cols.closing + 2 * gap(6 * s);
    // At scale 1 the sum is 24 of padding, 2, the three columns and two gaps of 6. A label of 90
    // beside the design columns of 44 and 86 needs 258, so the panel stays at 262; a label of 110
    // needs 278 and widens it.
    d.width = qv_ui_fixed(fmaxf(262 * s, ceilf(need)));
    qv_ui_open(&d);
    qv_hud_mark_panel(ctx, QV_PANEL_OBJECTIVES);

    row_open(ctx, LayoutElementId{}, 0);
    qv_hud_text_z(ctx, "GOALS", 15, &k_white, 700);
    qv_hud_spacer(ctx);
    // The button is declared inside the condition, so while the coach holds the goals it does not
    // exist and cannot switch views. Its counterpart in the expanded view sets more_view back to
    // 0.
    if (!holds && qv_hud_button(ctx, QV_BTN_EXPAND, "MORE  C", 0, 22, &k_button, &k_button_hover, &k_muted, 12))
        st->desk.more_view = 1;
    layout_close_element();

    row_open(ctx, LayoutElementId{}, 6);
    // The spacer stands in for the label column, so the captions line up above cells of the same
    // fixed widths.
    qv_hud_spacer(ctx);
    cell_open_px(cols.now);
    qv_hud_text_z(ctx, "NOW", 12, &k_muted, 700);
    layout_close_element();
    cell_open_px(cols.closing);
    // Amber marks that the closing figures include the previewed order, matching the note under
    // the list.
    qv_hud_text_z(ctx, "AT CLOSING", 12, current ? &k_amber : &k_muted, 700);
    layout_close_element();
    layout_close_element();

    u32 n = goal_count(g);
    for (u32 i = 0; i < n; i++) {
        if (holds && g->world.goals[i].kind != QV_GOAL_FARM) continue;
        goal_row(ctx, i, &readings, closing, holds, cols);
    }

    if (holds) {
        // The farm row is the one on show, so it is left out of the count: five goals including
        // the farm give "+ 4 more". One is subtracted only when a farm goal exists, so the
        // unsigned count cannot wrap below zero.
        u32 others = n - (has_kind(g, QV_GOAL_FARM) ? 1 : 0);
        qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "+ % more goals after your first rain", others), 12, &k_muted, 0);
    } else if (current) {
        qv_hud_text_z(ctx, "At closing: with the order you preview", 12, &k_amber, 600);
    }
    // With a peak goal the gauge already has a row in the list. Without one, this line is the only
    // place the compact panel shows it.
    if (!has_kind(g, QV_GOAL_PEAK_GAUGE) && !holds) {
        QvRegionTerms terms;
        qv_region_terms(&terms, g->scenario);
        String name = qv_format_capitalized(terms.gauge);
        qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "% % / flood at 100", name, whole(readings.gauge)), 12,
             gauge_color(readings.gauge), 600);
    }
    layout_close_element();
}

// ---- live conditions ----

static const char *card_title(u32 scenario, i32 kind)
{
    switch (kind) {
    case QV_GOAL_FARM: return "FARM MOISTURE";
    case QV_GOAL_TOWN: return "TOWN HEALTH";
    case QV_GOAL_BRIDGE: return qv_scenario_is_coast(scenario) ? "QUAY BRIDGE HEALTH" : "BRIDGE HEALTH";
    case QV_GOAL_FOREST: return "FOREST PRESERVED";
    // The peak gauge goal has no title here because qv_hud_live_conditions sends it to the gauge
    // card.
    default: return "OBJECTIVE";
    }
}

static void card_open(QvHudBuildContext *ctx, LayoutElementId id)
{
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.id = id;
    d.width = qv_ui_grow();
    d.padding = LayoutPadding{0, 0, 3 * s, 2 * s};
    d.child_gap = gap(5 * s);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&d);
}

// "at closing 58%" and its chip, in compact cards.
static void closing_verdict(QvHudBuildContext *ctx, const QvObjective *goal, f32 value, const char *word, const UIColor *c)
{
    String v = qv_format_goal_value_near(ctx->game->scenario, goal, value, &ctx->scratch);
    qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "at closing %", v), 12, c, 600);
    qv_hud_chip(ctx, word, c);
}

void qv_hud_goal_card(QvHudBuildContext *ctx, u32 index, const QvWorldReadings *r)
{
    const QvGame *g = ctx->game;
    // Reads the goal without a bounds check, so the caller must pass an index below goal_count.
    const QvObjective &o = g->world.goals[index];
    QvHudGoalState st = qv_hud_goal_state(g, r, index);
    // The accent follows the present reading and leaves st.lost out. In the compact layout a loss
    // appears in the closing verdict instead.
    const UIColor *accent = st.cannot_recover ? &k_red : st.met ? &k_green : &k_amber;
    card_open(ctx, indexed_id("QvGoalCard", index));
    row_open(ctx, LayoutElementId{}, 8);
    qv_hud_text_z(ctx, card_title(g->scenario, o.kind), 15, &k_white, 600);
    qv_hud_spacer(ctx);
    qv_hud_text_s(ctx, qv_format_goal_value_near(ctx->game->scenario, &o, st.reading, &ctx->scratch), 17, accent, 700);
    layout_close_element();
    // Readings and thresholds run from 0 to 100 while the meter takes fractions, so a threshold of
    // 70 puts the mark at 0.7.
    qv_hud_meter(ctx, st.reading / 100.0f, accent, 244, o.threshold / 100.0f, st.cannot_recover ? &k_red : &k_white, 0,
                 nullptr);
    row_open(ctx, LayoutElementId{}, 8);
    // The requirement ("Keep 70%+") stays on one line: a narrow card wraps the closing verdict.
    String requirement = qv_format_goal_requirement(&ctx->scratch, &o);
    UIElementDesc req{};
    req.width = UISizingAxis{ceilf(qv_hud_text_width(ctx, requirement.value, requirement.len, 12, 0)), 0,
                             LAYOUT_SIZING_FIT};
    qv_ui_open(&req);
    qv_hud_text_s(ctx, requirement, 12, &k_muted, 0);
    layout_close_element();
    qv_hud_spacer(ctx);
    bool holds = coach_holds_goals(ctx->state);
    const QvForecast *closing = qv_hud_closing_record(g, nullptr);
    // The wide layout shows the present state here and leaves forecasts to the projection below
    // the cards. The compact layout has no projection, so its cards carry the closing verdict.
    bool now_chip = !ctx->compact;
    if (ctx->compact) {
        if (closing->complete) {
            bool miss = qv_hud_misses_at_closing(closing, index);
            const UIColor *c = st.lost ? &k_red : miss ? &k_orange : &k_green;
            closing_verdict(ctx, &o, closing->goal_values[index], st.lost ? "LOST" : miss ? "MISSES" : "PASSES",
                            c);
        } else if (!holds) {
            qv_hud_text_z(ctx, "at closing: updating", 12, &k_muted, 600);
        } else {
            // With no finished forecast and the coach still holding the goals, the compact card
            // falls back to the present state, so the row is not left without a chip.
            now_chip = true;
        }
    }
    if (now_chip) {
        if (st.cannot_recover) qv_hud_chip(ctx, "! DANGER", &k_red);
        else if (!st.met) qv_hud_chip(ctx, "BELOW GOAL", &k_amber);
        else qv_hud_chip(ctx, "MEETS NOW", &k_green);
    }
    layout_close_element();
    layout_close_element();
}

String qv_gauge_card_title(u32 scenario, bool has_limit, Allocator *a)
{
    QvRegionTerms terms;
    qv_region_terms(&terms, scenario);
    String t = fmt_alloc(a, "%%", terms.gauge, has_limit ? " (peak limit)" : "");
    // Upper-cases in place, writing into the string fmt_alloc has just built. Bytes outside a to z
    // are left alone, which keeps multi-byte UTF-8 characters whole.
    char *p = (char *)t.value;
    for (u32 i = 0; i < t.len; i++)
        if (p[i] >= 'a' && p[i] <= 'z') p[i] = (char)(p[i] - 'a' + 'A');
    return t;
}

void qv_hud_gauge_card(QvHudBuildContext *ctx, const QvWorldReadings *r)
{
    const QvGame *g = ctx->game;
    i32 limit_index = -1;
    // Stops at the first peak goal. The index stays at -1 when there is none, so every later use
    // of limit_index has to sit behind has_limit.
    for (u32 i = 0; i < goal_count(g) && limit_index < 0; i++)
        if (g->world.goals[i].kind == QV_GOAL_PEAK_GAUGE) limit_index = (i32)i;
    bool has_limit = limit_index >= 0;
    f32 limit = has_limit ? g->world.goals[limit_index].threshold : 0.0f;
    // The live gauge is folded in so that a limit passed this very frame shows as broken at once.
    f32 gauge = r->gauge, peak = fmaxf(g->world.peak_gauge, gauge);
    // Reaching the limit exactly does not break it. With a limit of 95 and a peak of 97 the card
    // stays red even after the gauge has dropped to 80, because the peak is what is judged.
    bool broken = has_limit && peak > limit;
    const UIColor *accent = gauge >= 100 || broken ? &k_red : gauge > 90 ? &k_orange : &k_blue;

    card_open(ctx, qv_hud_id("QvGauge"));
    row_open(ctx, LayoutElementId{}, 8);
    qv_hud_text_s(ctx, qv_gauge_card_title(g->scenario, has_limit, &ctx->scratch), 15, &k_white, 600);
    qv_hud_spacer(ctx);
    qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "% / 140", whole(gauge)), 17, accent, 700);
    layout_close_element();
    // The scale ends at 140, so the flood mark at 100 sits about 71 percent along. The second mark
    // is for the goal's limit, and a null colour goes with it when there is no limit.
    qv_hud_meter(ctx, gauge / 140.0f, accent, 244, 100.0f / 140.0f, &k_red, has_limit ? limit / 140.0f : 0.0f,
                 has_limit ? &k_amber : nullptr);
    row_open(ctx, LayoutElementId{}, 8);
    if (!has_limit)
        qv_hud_text_z(ctx, "Flood line at 100", 12, &k_muted, 0);
    else
        qv_hud_text_s(ctx,
             fmt_alloc(&ctx->scratch, ctx->compact ? "Peak % \xC2\xB7 max %" : "Peak % \xC2\xB7 required limit %",
                       qv_format_goal_value_near(ctx->game->scenario, &g->world.goals[limit_index], peak, &ctx->scratch), whole(limit)),
             12, broken ? &k_red : &k_muted, 0);
    qv_hud_spacer(ctx);
    const QvForecast *closing = qv_hud_closing_record(g, nullptr);
    // A broken limit is tested first on both paths, because no forecast can undo it. After that a
    // finished forecast decides in the compact layout, and the live gauge decides otherwise. With
    // a limit of 110 and a gauge of 95 the live path warns of a near flood instead of reporting
    // the goal as met.
    if (ctx->compact && has_limit && closing->complete) {
        if (broken) {
            qv_hud_chip(ctx, "! LIMIT BROKEN", &k_red);
        } else {
            bool miss = qv_hud_misses_at_closing(closing, (u32)limit_index);
            closing_verdict(ctx, &g->world.goals[limit_index], closing->goal_values[limit_index], miss ? "MISSES" : "PASSES",
                            miss ? &k_orange : &k_green);
        }
    } else if (broken) {
        qv_hud_chip(ctx, "! LIMIT BROKEN", &k_red);
    } else if (gauge >= 100) {
        qv_hud_chip(ctx, "! FLOODING", &k_red);
    } else if (gauge > 90) {
        qv_hud_chip(ctx, "! NEAR FLOOD", &k_orange);
    } else if (!has_limit) {
        qv_hud_chip(ctx, "SAFE", &k_blue);
    } else {
        qv_hud_chip(ctx, "MEETS NOW", &k_green);
    }
    layout_close_element();
    layout_close_element();
}

void qv_hud_projection(QvHudBuildContext *ctx)
{
    const QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.id = qv_hud_id("QvProjection");
    d.width = qv_ui_grow();
    d.padding = LayoutPadding{0, 0, 6 * s, 2 * s};
    d.child_gap = gap(3 * s);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    d.border_color = k_rule;
    d.border_width = LayoutBorderWidth{0, 0, 1, 0, 0};
    qv_ui_open(&d);
    static const char heading[] = "AT CLOSING, NO NEW ORDERS";
    // The size of the array includes the terminating zero, so one is taken off to get the text
    // length.
    qv_hud_paragraph(ctx, heading, sizeof heading - 1, 13, &k_muted, 700);
    // Waits for the record without new orders even when one for the previewed order is current.
    // The panel element is already open here, so it must be closed before returning.
    if (!g->closing.complete) {
        qv_hud_text_z(ctx, "Calculating the rest of the shift...", 13, &k_dim, 0);
        layout_close_element();
        return;
    }
    const QvForecast *f = &g->closing;
    // Makes the same choice as qv_hud_closing_record, spelled out here because the caption has to
    // appear together with the switch.
    if (qv_closing_forecast_is_current(g)) {
        qv_hud_text_z(ctx, "WITH THIS ORDER", 12, &k_amber, 700);
        f = &g->closing_order;
    }
    for (u32 i = 0; i < goal_count(g); i++) {
        const QvObjective &o = g->world.goals[i];
        bool lost = (g->world.stats.goal_fail_bits >> i) & 1u, miss = qv_hud_misses_at_closing(f, i);
        const UIColor *c = lost ? &k_red : miss ? &k_orange : &k_green;
        row_open(ctx, LayoutElementId{}, 8);
        String t = qv_format_metric(&ctx->scratch, (u32)o.kind, o.threshold);
        // The format holds three placeholders, not an escaped percent sign: the label, then "max "
        // or "min ", then the threshold, as in "Label min 70%".
        qv_hud_text_s(ctx,
             fmt_alloc(&ctx->scratch, "% %%", qv_goal_short_label(g->scenario, (u32)o.kind),
                       o.direction == QV_AT_MOST ? "max " : "min ", t),
             14, &k_white, 600);
        qv_hud_spacer(ctx);
        qv_hud_text_s(ctx, qv_format_goal_value_near(ctx->game->scenario, &o, f->goal_values[i], &ctx->scratch), 15, c, 700);
        qv_hud_chip(ctx, lost ? "LOST" : miss ? "MISSES" : "PASSES", c);
        layout_close_element();
    }
    layout_close_element();
}

void qv_hud_live_conditions(QvHudBuildContext *ctx, QvWorldReadings readings)
{
    QvHudState *st = ctx->state;
    const QvGame *g = ctx->game;
    bool has_gauge_goal = has_kind(g, QV_GOAL_PEAK_GAUGE), holds = coach_holds_goals(st);
    UIElementDesc d;
    // Uses the same element id as the compact goals list, so the two are alternatives and must not
    // be built in the same frame.
    qv_ui_open(qv_hud_panel_decl(ctx, &d, qv_hud_id("QvObjectives"), 284));
    qv_hud_mark_panel(ctx, QV_PANEL_OBJECTIVES);

    row_open(ctx, LayoutElementId{}, 0);
    qv_hud_text_z(ctx, "LIVE CONDITIONS", 20, &k_white, 700);
    qv_hud_spacer(ctx);
    if (qv_hud_button(ctx, QV_BTN_EXPAND, "LESS  C", 0, 22, &k_button, &k_button_hover, &k_muted, 12)) st->desk.more_view = 0;
    layout_close_element();

    // Compact cards include closing verdicts, so this line has to say which forecast they come
    // from. The other layouts name it in the projection.
    if (ctx->compact && !holds) {
        if (qv_closing_forecast_is_current(g)) qv_hud_text_z(ctx, "Now \xC2\xB7 at closing WITH THIS ORDER", 12, &k_amber, 600);
        else qv_hud_text_z(ctx, "Now \xC2\xB7 at closing with no new orders", 12, &k_muted, 600);
    } else {
        qv_hud_text_z(ctx, "Approval goals \xC2\xB7 judged at closing", 12, &k_muted, 0);
    }

    u32 n = goal_count(g);
    if (holds) {
        // Looks up the farm goal by kind, since its place in the list is not fixed. If there is
        // none, no card is drawn and the count below covers all goals.
        i32 farm = -1;
        for (u32 i = 0; i < n && farm < 0; i++)
            if (g->world.goals[i].kind == QV_GOAL_FARM) farm = (i32)i;
        if (farm >= 0) qv_hud_goal_card(ctx, (u32)farm, &readings);
        qv_hud_receipt(ctx, readings);
        qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "+ % more goals after your first rain", n - (farm >= 0 ? 1u : 0u)), 12, &k_dim,
             0);
        layout_close_element();
        // Returns with the panel closed, so the remaining cards, the gauge and the projection are
        // all left out while the coach holds the goals.
        return;
    }

    // Keeps the gauge card to one per panel. It takes the place of the peak goal if there is one,
    // and otherwise follows the first goal's card.
    bool gauge_shown = false;
    for (u32 i = 0; i < n; i++) {
        i32 kind = g->world.goals[i].kind;
        if (kind == QV_GOAL_PEAK_GAUGE) {
            if (!gauge_shown) qv_hud_gauge_card(ctx, &readings);
            gauge_shown = true;
            continue;
        }
        qv_hud_goal_card(ctx, i, &readings);
        // The receipt goes directly under the farm card because it explains the change in that
        // reading.
        if (kind == QV_GOAL_FARM) qv_hud_receipt(ctx, readings);
        if (i == 0 && !has_gauge_goal) {
            qv_hud_gauge_card(ctx, &readings);
            gauge_shown = true;
        }
    }
    // Reached without a gauge card only when there are no goals at all, since the loop has
    // otherwise placed one.
    if (!gauge_shown) qv_hud_gauge_card(ctx, &readings);

    // From coach stage 3 a live preview has its own comparison in the forecast panel, so a pointer
    // to it replaces the projection. The compact layout gets no projection, as its cards already
    // hold the closing values.
    if (qv_forecast_preview_live(st) && qv_coach_desk_stage(st) >= 3)
        qv_hud_text_z(ctx, "At closing: compared in the forecast panel", 12, &k_muted, 600);
    else if (!ctx->compact)
        qv_hud_projection(ctx);
    layout_close_element();
}

// ---- live status strip ----

void qv_hud_live_strip(QvHudBuildContext *ctx, QvWorldReadings readings)
{
    const QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.id = qv_hud_id("QvLiveStrip");
    d.width = qv_ui_fixed(284 * s);
    d.padding = LayoutPadding{14 * s, 14 * s, 8 * s, 8 * s};
    d.child_gap = gap(3 * s);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    d.background = UIColor{14, 30, 44, 240};
    d.corner_radius = qv_ui_radius(10 * s);
    d.border_color = k_rule;
    d.border_width = qv_ui_border(1);
    qv_ui_open(&d);
    // The hover test concerns the element currently open, so it has to come between the strip's
    // open and its first row.
    if (layout_open_element_hovered()) ctx->state->pointer.over_build = 1;
    qv_hud_text_z(ctx, "LIVE STATUS \xC2\xB7 EVERY GOAL", 11, &k_muted, 700);
    for (u32 i = 0; i < goal_count(g); i++) {
        const QvObjective &o = g->world.goals[i];
        QvHudGoalState st = qv_hud_goal_state(g, &readings, i);
        const UIColor *c = state_color(st);
        row_open(ctx, indexed_id("QvLiveStripRow", i), 8);
        qv_hud_text_z(ctx, qv_goal_short_label(g->scenario, (u32)o.kind), 13, &k_white, 600);
        qv_hud_spacer(ctx);
        qv_hud_text_s(ctx, qv_format_goal_value_near(ctx->game->scenario, &o, st.reading, &ctx->scratch), 14, c, 700);
        // The first matching state wins, from worst to best. An unmet upper limit is already
        // marked as beyond recovery, so it reads "! OVER" and cannot reach "BELOW", which is left
        // for minimums such as farm moisture.
        const char *chip = st.lost             ? "LOST"
                           : st.cannot_recover ? (o.direction == QV_AT_MOST ? "! OVER" : "! DANGER")
                           : !st.met           ? "BELOW"
                                               : "OK";
        qv_hud_chip(ctx, chip, c);
        layout_close_element();
    }
    layout_close_element();
}
