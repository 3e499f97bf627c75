// The right column's urgent pieces: the notices panel, the approval-lost card and the emergency
// override card.
#include "weather/hud/qv_hud_desk.h"

#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"

#include <math.h>
#include <string.h>

// Declares three panels that appear by condition: a list of at most three warnings, a card for a
// shift that can no longer be approved, and an offer of extra points. The lost card is driven by
// st->lost: qv_lost_check latches the loss and pauses the game, qv_hud_lost draws the card while
// it is open, and leaving the running phase resets both flags. The emergency card gives way while
// the lost card is open. On both cards the buttons' results are kept until the layout is closed
// and acted on afterwards.
static const UIColor k_white{236, 238, 230, 255};
static const UIColor k_muted{176, 194, 202, 255};
static const UIColor k_orange{236, 152, 92, 255};
static const UIColor k_red{228, 92, 80, 255};
static const UIColor k_button{30, 58, 76, 245};
static const UIColor k_button_hover{48, 76, 92, 255};

static FmtArg whole(f32 v) { return fmt_prec(v, 0); }

static void paragraph(QvHudBuildContext *ctx, String t, f32 size, const UIColor *c, u16 weight)
{
    qv_hud_paragraph(ctx, t.value, t.len, size, c, weight);
}

static void alert(QvHudBuildContext *ctx, String t, const UIColor *c) { qv_hud_alert_row(ctx, t.value, t.len, c); }

// ---- notices ----

void qv_hud_notices(QvHudBuildContext *ctx, QvWorldReadings r)
{
    const QvGame *g = ctx->game;
    const QvWorld *w = &g->world;
    u32 n = qv_count(w->goal_count, QV_MAX_GOALS);
    f32 remaining = qv_hud_seconds_left(w);
    u32 burning = w->readings.burning;

    // The first pass classifies the goals before anything is declared, because the panel may turn
    // out to have nothing to say.
    bool hard[QV_MAX_GOALS] = {};
    bool any_hard = false, forest_goal = false;
    const QvObjective *farm = nullptr;
    for (u32 i = 0; i < n; i++) {
        const QvObjective &o = w->goals[i];
        QvHudGoalState st = qv_hud_goal_state(g, &r, i);
        // Selects goals that can be lost before closing: upper limits, and the kinds from
        // QV_GOAL_TOWN to QV_GOAL_FOREST. The range test depends on those enum values staying next
        // to each other.
        hard[i] = (o.direction == QV_AT_MOST || (o.kind >= QV_GOAL_TOWN && o.kind <= QV_GOAL_FOREST)) && !st.met;
        any_hard = any_hard || hard[i];
        forest_goal = forest_goal || o.kind == QV_GOAL_FOREST;
        if (!farm && o.kind == QV_GOAL_FARM) farm = &o;
    }
    // The farm goal is judged at closing: short now but forecast to pass there is not late.
    const QvForecast *closing = qv_hud_closing_record(g, nullptr);
    // farm points into w->goals, so the subtraction recovers its index. An incomplete closing
    // forecast proves nothing and leaves farms_pass false, which keeps the warning.
    bool farms_pass = farm && closing->complete && !qv_hud_misses_at_closing(closing, (u32)(farm - w->goals));
    // With a threshold of 40, moisture at 35 and 80 seconds left the farms are late, unless the
    // closing forecast has them passing; with 90 seconds or more left they are not.
    bool farms_late = farm && farm->threshold > r.farm_moisture && remaining < 90.0f && !farms_pass;
    // Each condition here has a matching row below, so the panel is not opened empty. A new kind
    // of row needs its condition added to this test.
    if (!(r.gauge > 90 || burning > 0 || any_hard || farms_late)) return;

    f32 s = ctx->ui_scale;
    UIElementDesc d;
    qv_hud_panel_decl(ctx, &d, qv_hud_id("QvNotices"), 360);
    d.border_color = k_red;
    d.background = UIColor{60, 22, 24, 236};
    d.padding = LayoutPadding{16 * s, 16 * s, 12 * s, 12 * s};
    qv_ui_open(&d);
    qv_hud_mark_panel(ctx, QV_PANEL_NOTICES);
    static const char title[] = "URGENT \xC2\xB7 MOST IMPORTANT FIRST";
    qv_hud_text(ctx, title, sizeof title - 1, 13, &k_red, 700);

    Allocator *a = &ctx->scratch;
    u32 shown = 0;
    // shown is shared by all the rows, and their order is the priority: goals, farms, water, fire.
    // Two lost goals and late farms fill the three places, and a flood or fire is then left out.
    for (u32 i = 0; i < n && shown < 3; i++) {
        if (!hard[i]) continue;
        const QvObjective &o = w->goals[i];
        const char *name = qv_goal_short_label(g->scenario, (u32)o.kind);
        String t = qv_format_metric(a, (u32)o.kind, o.threshold);
        // An upper limit once passed is reported as missed. For the others the goal's bit in
        // goal_fail_bits separates a final loss from a shortfall that may still be made good.
        if (o.direction == QV_AT_MOST) alert(ctx, fmt_alloc(a, "% passed % \xC2\xB7 goal already missed", name, t), &k_red);
        else if ((w->stats.goal_fail_bits >> i) & 1u)
            alert(ctx, fmt_alloc(a, "% below % \xC2\xB7 cannot recover", name, t), &k_red);
        else alert(ctx, fmt_alloc(a, "% below % \xC2\xB7 goal failing now", name, t), &k_red);
        shown++;
    }
    if (farms_late && shown < 3) {
        // Rounds up so the player is not told too little: 40 needed with 36.2 reached lacks 3.8
        // and is shown as 4.
        u32 short_by = (u32)fmaxf(ceilf(farm->threshold - r.farm_moisture), 1); // never "0 more"
        alert(ctx,
              fmt_alloc(a, "Farms need % \xC2\xB7 % left", qv_format_points(a, (f32)short_by, "more"),
                        qv_format_clock_left(w, w->tick, a)),
              &k_orange);
        shown++;
    }
    if (r.gauge > 90 && shown < 3) {
        QvRegionTerms terms;
        qv_region_terms(&terms, g->scenario);
        String water = qv_format_capitalized(terms.water);
        if (r.gauge >= 100)
            alert(ctx, fmt_alloc(a, "% is flooding: the % is taking damage", water, terms.bridge), &k_red);
        else alert(ctx, fmt_alloc(a, "% at % \xC2\xB7 floods at 100", water, whole(r.gauge)), &k_orange);
        shown++;
    }
    // Last in the order, so it does not count itself in shown. The fire is red when the forest is
    // a goal of this shift and orange otherwise.
    if (burning > 0 && shown < 3)
        alert(ctx,
              fmt_alloc(a, "Active fire: % tile% burning%", burning, qv_plural_s(burning),
                        forest_goal ? " \xC2\xB7 forest goal at stake" : " \xC2\xB7 forest only, not a goal"),
              forest_goal ? &k_red : &k_orange);
    layout_close_element();
}

// ---- approval-lost card ----

void qv_hud_file_for_review(QvHudState *st, QvGame *g)
{
    st->lost.open = 0;
    // Files the shift as missed whatever the goals read at this moment; the card's button calls
    // this.
    qv_close_shift(g, QV_OUTCOME_MISSED);
}

void qv_hud_lost(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    QvGame *g = ctx->game;
    if (!st->lost.open || g->phase != QV_PHASE_RUNNING) return;
    f32 s = ctx->ui_scale;
    QvHudRect area;
    qv_hud_card_area(&area, ctx);
    UIElementDesc d;
    qv_hud_panel_decl(ctx, &d, qv_hud_id("QvLost"), 380);
    // The three buttons keep their labels on one line: the card widens by what they lack, into the
    // margins of the room between the desk's columns but short of the columns themselves (2 s off
    // each); where even that is short they stand one under another.
    f32 sides = d.padding.left + d.padding.right + 2;
    f32 keep_w = qv_hud_button_width(ctx, "KEEP PRACTISING", 13), review_w = qv_hud_button_width(ctx, "FILE FOR REVIEW", 13);
    f32 buttons = keep_w + review_w + qv_hud_button_width(ctx, "RETRY", 14) + 2 * (f32)(u16)(10 * s);
    f32 width = fmaxf(380 * s, ceilf(buttons + sides));
    // An area with no width yet does not cause stacking. At scale 1 an area of 400 allows a card
    // of up to 416, so one needing 420 is stacked and takes the area's width, or more if the wider
    // of the two long labels needs it.
    bool stacked = area.width > 0 && width > area.width + 16 * s;
    if (stacked) width = fmaxf(floorf(area.width), ceilf(fmaxf(keep_w, review_w) + sides));
    d.width = qv_ui_fixed(width);
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.z_index = 26;
    d.floating.attach_element = 3; // top centre
    // The offset places the card's top centre, so it is the middle of the area: x 300 and width
    // 600 give 600, whatever width was chosen above.
    d.floating_offset[0] = area.x + area.width * 0.5f;
    d.floating_offset[1] = area.y + 8 * s;
    d.border_color = k_red;
    d.background = UIColor{70, 24, 26, 245};
    qv_ui_open(&d);
    qv_hud_mark_panel(ctx, QV_PANEL_LOST);
    // Holds for this card's own elements and must go back to 0 before the function returns, or
    // panels built later would inherit it.
    ctx->ignore_modal = 1;
    static const char title[] = "APPROVAL IS NO LONGER POSSIBLE";
    qv_hud_text(ctx, title, sizeof title - 1, 17, &k_red, 700);
    const QvWorld *w = &g->world;
    for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++) {
        // Lists the goals whose loss is final. After a catastrophe with no goal bits set, the card
        // has its title and note but no goal lines.
        if (!((w->stats.goal_fail_bits >> i) & 1u)) continue;
        String rule = qv_goal_rule_text(g->scenario, &w->goals[i], &ctx->scratch);
        paragraph(ctx, fmt_alloc(&ctx->scratch, "% This cannot be repaired before closing.", rule), 14, &k_white, 0);
    }
    static const char note[] = "The clock is paused. Retry now with the same weather, or keep playing to practise; this "
                               "attempt will be filed as not approved.";
    qv_hud_paragraph(ctx, note, sizeof note - 1, 13, &k_muted, 0);

    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.padding = LayoutPadding{0, 0, 6 * s, 0};
    row.child_gap = (u16)(10 * s);
    if (stacked) row.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&row);
    static const UIColor retry{46, 120, 74, 255}, retry_hover{60, 150, 94, 255};
    bool keep = qv_hud_button(ctx, QV_BTN_LOST_CONTINUE, "KEEP PRACTISING", 0, 34, &k_button, &k_button_hover,
                              &k_white, 13);
    if (!stacked) qv_hud_spacer(ctx);
    bool review =
        qv_hud_button(ctx, QV_BTN_LOST_REVIEW, "FILE FOR REVIEW", 0, 34, &k_button, &k_button_hover, &k_white, 13);
    bool again = qv_hud_button(ctx, QV_BTN_LOST_RETRY, "RETRY", 0, 34, &retry, &retry_hover, &k_white, 14);
    layout_close_element();
    layout_close_element();
    ctx->ignore_modal = 0;
    // Practising on closes the card and nothing more: the pause set by qv_lost_check remains until
    // something else lifts it, and noted stays set.
    if (keep) st->lost.open = 0;
    if (review) qv_hud_file_for_review(st, g);
    if (again) {
        // Retry leaves lost.open alone; qv_lost_phase_changed clears it once the phase is no
        // longer running.
        g->retry_request = 1;
        st->auto_start = 1;
    }
}

bool qv_lost_is_open(const QvHudState *s) { return s->lost.open != 0; }

// noted is the latch: the failure that opened the card still holds on the next call, so without it
// KEEP PRACTISING would bring the card straight back and pause again.
void qv_lost_check(QvHudState *s, QvGame *g)
{
    if (s->lost.noted || (g->world.stats.goal_fail_bits == 0 && g->world.outcome != QV_OUTCOME_CATASTROPHE)) return;
    s->lost.noted = 1;
    s->lost.open = 1;
    g->paused = 1;
    qv_hud_put_down(s, g);
    qv_coach_stop(s);
}

void qv_lost_close(QvHudState *s) { s->lost.open = 0; }

void qv_lost_phase_changed(QvHudState *s, const QvGame *g)
{
    if (g->phase == QV_PHASE_RUNNING) return;
    s->lost.noted = 0;
    s->lost.open = 0;
}

// ---- emergency card ----

String qv_emergency_advice_text(const QvGame *g, Allocator *a)
{
    if (!qv_may_offer_override(g)) return String{"", 0};
    const QvWorld *w = &g->world;
    u32 n = qv_count(w->goal_count, QV_MAX_GOALS);
    i32 first = qv_first_failing_goal(g), closing = -1;
    // Two passes put the farm goal last: if farms at index 0 and another goal at index 2 both
    // miss, closing becomes 2. The farm index is taken when no other goal misses.
    if (g->closing.complete) {
        for (u32 i = 0; i < n && closing < 0; i++)
            if (qv_hud_misses_at_closing(&g->closing, i) && w->goals[i].kind != QV_GOAL_FARM) closing = (i32)i;
        for (u32 i = 0; i < n && closing < 0; i++)
            if (qv_hud_misses_at_closing(&g->closing, i) && w->goals[i].kind == QV_GOAL_FARM) closing = (i32)i;
    }
    StringBuilder sb;
    sb_create(&sb, 320, a);
    if (first >= 0 && first < (i32)n) {
        const QvObjective *o = &w->goals[first];
        // The index is known to be 0 or more here, so two values of -1 cannot match by accident. A
        // match quotes the closing forecast; otherwise the near one is quoted.
        bool at_closing = first == closing;
        const QvForecast *f = at_closing ? &g->closing : &g->near;
        // The peak gauge is read from the forecast's own end_peak_gauge field; the other kinds
        // take their entry in goal_values.
        f32 reading = o->kind == QV_GOAL_PEAK_GAUGE ? f->end_peak_gauge : f->goal_values[first];
        String value = qv_format_goal_value_target(g->scenario, (u32)o->kind, reading, o, a);
        sb_appendf(&sb, "% %. ", at_closing ? "Closing forecast with no further orders:" : "Within 30 s:", value);
    }
    // The sentence rules out a 2 IP rain, which is true of a balance of exactly 1, so it fits only
    // while the override is offered below 2 IP.
    i32 ip = qv_ip_left(g);
    if (ip > 0)
        sb_appendf(&sb, "% IP left: a Gust or Sunshine (1 IP) is still affordable; a Rain Release (2 IP) is not. ", ip);
    else sb_appendf(&sb, "No IP left. ");
    sb_appendf(&sb, "Optional: the override adds 2 IP once and caps this shift at APPROVED.");
    return String{sb.data, (u32)sb.len};
}

// A refused grant returns false before anything else changes. After a grant the forecasts are
// marked stale, as they were made before it. The 2 in the toast, in the button's label and in the
// advice text are separate literals that must agree with the grant.
bool qv_hud_take_override(QvHudState *st, QvGame *g)
{
    if (!qv_grant_emergency_override(g)) return false;
    qv_mark_forecasts_stale(g);
    char t[QV_HUD_TOAST_BYTES];
    u64 len = fmt_buf(t, sizeof t, "Emergency override granted: +% IP. This shift can now earn APPROVED at most.", 2);
    qv_hud_post_toast(st, t, (u32)len, 0, "OVERRIDE");
    return true;
}

void qv_hud_emergency(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    QvGame *g = ctx->game;
    if (st->lost.open || !qv_may_offer_override(g)) return;
    f32 s = ctx->ui_scale;
    QvHudRect area;
    qv_hud_card_area(&area, ctx);
    UIElementDesc d;
    qv_hud_panel_decl(ctx, &d, qv_hud_id("QvEmergency"), 380);
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.z_index = 23;
    d.floating.attach_element = 6; // top right
    // This offset places the card's top right corner, 8 units inside the area: x 300 and width 600
    // at scale 1 give 892.
    d.floating_offset[0] = area.x + area.width - 8 * s;
    d.floating_offset[1] = area.y + 8 * s;
    d.border_color = k_orange;
    d.background = UIColor{64, 40, 22, 245};
    d.padding = LayoutPadding{16 * s, 16 * s, 12 * s, 12 * s};
    qv_ui_open(&d);
    qv_hud_mark_panel(ctx, QV_PANEL_EMERGENCY);
    static const char title[] = "BUDGET SPENT \xC2\xB7 GOALS STILL SHORT";
    qv_hud_text(ctx, title, sizeof title - 1, 14, &k_orange, 700);
    paragraph(ctx, qv_emergency_advice_text(g, &ctx->scratch), 13, &k_white, 0);
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.align_x = LAYOUT_ALIGN_X_RIGHT;
    qv_ui_open(&row);
    static const UIColor fill{150, 70, 40, 255}, hover{180, 88, 50, 255};
    String label = fmt_alloc(&ctx->scratch, "TAKE EMERGENCY +% IP%", 2, "");
    bool take = qv_hud_button(ctx, QV_BTN_EMERGENCY, label.value, 0, 32, &fill, &hover, &k_white, 13);
    layout_close_element();
    layout_close_element();
    if (take) qv_hud_take_override(st, g);
}
