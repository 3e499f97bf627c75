// The briefing memo of phase 0, its town-history and forecast-pattern texts, and the
// forecast-conditions toggle it shares with the board.
#include "weather/hud/qv_hud_front.h"

#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "weather/hud/qv_hud_front_kit.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_ledger.h"
#include "weather/hud/qv_hud_page.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_campaign.h"
#include "weather/rules/qv_casefile.h"

#include <math.h>
#include <string.h>

using namespace qv_front;

// Declares the memo afresh on each call: qv_hud_briefing opens the scrim and card, memo_content
// fills the scrolling part from the game and its world, and memo_footer puts the controls under
// it. Elements nest by open and close calls, so one left open would swallow whatever is declared
// next. Strings are formatted into ctx->scratch or the allocator the caller passes. Buttons report
// their click as they are declared, and starting or leaving becomes a request flag on the game
// that this code sets but does not carry out. The parity of g->seed picks the wording: odd for the
// changed forecast, even for the briefed one.
static const char *const k_changes[6] = {
    "Forecast change: Cloud A crosses the north forest, not the farms, and the storm front comes through the "
    "southern fields.",
    "Forecast change: the second storm takes the northern track and the third the southern track, toward the "
    "Riverside Annex.",
    "Forecast change: the Eastwood ember comes first, with Cloud B forming beside it; the north-west forest ignites "
    "later, and Southwood is hit twice.",
    "Forecast change: Cloud A crosses the northern lane, over the forest and the North Allotments, not the western "
    "farms, and it carries more water.",
    "Forecast change: the first squall heads straight for the harbour; the northern squall follows.",
    "Forecast change: the storms arrive before the first surge, and both surges come late.",
};

// Indexed by scenario in step with k_changes: entry i here is the short name of the change
// described by entry i there, so a reordering must touch both tables.
static const char *const k_patterns[6] = {
    "Cloud A on the northern lane", "The train swaps tracks", "Eastwood ignites first",
    "Cloud A on the northern lane", "Harbour squall leads",  "Storms before the surges",
};

// Gives an empty text, not null, for an unchanged forecast or a case file past 5, so callers can
// format the result without testing it.
const char *qv_forecast_change_text(u32 case_file, u32 changed)
{
    if (!changed || case_file > 5) return "";
    return k_changes[case_file];
}

String qv_forecast_pattern_line(const QvGame *g, Allocator *a)
{
    // Seed 0 yields an empty line, which memo_content takes as nothing to show. Otherwise parity
    // decides: seed 8 reads as briefed, while seed 7 in scenario 1 gives "The train swaps tracks"
    // followed by k_changes[1].
    if (g->seed == 0) return String{"", 0};
    if (g->seed % 2 == 0) return fmt_alloc(a, "Forecast pattern: as briefed.");
    const char *name = g->scenario < 6 ? k_patterns[g->scenario] : "";
    return fmt_alloc(a, "Forecast pattern: %. %", name, qv_forecast_change_text(g->scenario, 1));
}

static const char k_coast_notice[] = "Willow County is on file. The Quorvane is transferring you to the Storm Coast, "
                                     "where weather arrives from the sea and the harbour at Gullhaven floods when a "
                                     "surge comes in.";

String qv_briefing_history_text(const QvGame *g, Allocator *a)
{
    QvTownState ts;
    qv_town_state(&ts, g);
    QvRegionInfo region;
    qv_region_info(&region, (i32)ts.region);
    const char *stage = qv_town_stage_text(ts.stage);
    const QvCampaignSave &c = g->progress.campaign;
    u32 n = qv_count(c.ledger_count, QV_LEDGER_MAX);
    // Without ledger entries there is no last filing to describe, so both early returns come
    // before c.ledger[n - 1]; with n at 0 that index would wrap. A nonzero c.filed tells a save
    // that has filings but no entries from a true first day.
    if (n == 0) {
        if (c.filed > 0)
            return fmt_alloc(a, "Earlier filings are on record; detailed municipal history is unavailable. % is %.",
                             region.town, stage);
        return fmt_alloc(a, "First day on file. % is %, and it is watching the sky.", region.town, stage);
    }
    StringBuilder sb;
    sb_create(&sb, 384, a);
    const QvLedgerEntry &last = c.ledger[n - 1];
    // The transfer notice shows while the town is already on the coast but the newest filing is
    // still a county one; the first coast filing ends it.
    if (ts.region == 1 && !qv_scenario_is_coast(last.scenario)) {
        sb_append_cstr(&sb, k_coast_notice);
        sb_append_char(&sb, ' ');
    }
    QvCaseFile info;
    qv_case_file_info(&info, last.scenario);
    sb_appendf(&sb, "Last filing: % was %.", info.title,
               last.outcome == QV_OUTCOME_APPROVED ? "approved" : "returned unapproved");
    qv_score_losses_text(&sb, &last);
    qv_town_history_text(&sb, &last);
    if (ts.flooded_houses > 0) {
        u32 marked = last.scenario;
        // Walks from the newest entry to the oldest and stops at the first flood, so the flood
        // marks are placed in the town of the latest one. Testing k before the decrement keeps the
        // unsigned index from wrapping: n = 3 visits 2, 1, 0. With no flooded entry the last
        // filing's town stands.
        for (u32 k = n; k-- > 0;)
            if (c.ledger[k].events & QV_LEDGER_TOWN_FLOODED) {
                marked = c.ledger[k].scenario;
                break;
            }
        QvRegionTerms terms;
        qv_region_terms(&terms, marked);
        sb_appendf(&sb, " % house% in % still % flood marks.", ts.flooded_houses, qv_plural_s(ts.flooded_houses),
                   terms.town, ts.flooded_houses == 1 ? "carries" : "carry");
    }
    if (ts.region == 0 && ts.sandbags)
        sb_append_cstr(&sb, " Sandbags line the town bank: the houses flood a little later than before.");
    if (ts.region == 0 && ts.bridge_damaged) sb_append_cstr(&sb, " The bridge is still waiting for its masons.");
    // A slope the last filing burnt was just told with its regrowth; the countdown is for later.
    if (ts.burn_fade > 0.01f && !(last.events & QV_LEDGER_FOREST_BURNED)) {
        // Signed: a stored burn mark newer than the filing count must not wrap.
        i64 left = (i64)c.burn_filed - (i64)c.filed + 3;
        // Counts down from the filing that burnt the slope: with burn_filed 5 and filed 6 it gives
        // 5 - 6 + 3 = 2 more filings. From filed 7 on it would reach 1 and then fall below, so it
        // is held at 1 for as long as the fade is still visible.
        if (left < 1) left = 1;
        sb_appendf(&sb, " The burnt slope is greening; % more filing% until it has grown back.", left,
                   qv_plural_s(left));
    }
    // A town the last filing grew was just told as what it is now (the same town: a filing in
    // the county before the move to the coast grew the county's).
    bool same_town = qv_scenario_is_coast(last.scenario) == (ts.region == 1);
    // The stage texts are compared as pointers, not by their characters, so this counts on
    // qv_town_stage_text giving one and the same pointer for a given stage.
    bool told = same_town && (last.events & QV_LEDGER_TOWN_GREW) && qv_town_stage_text(last.stage_after) == stage;
    if (!told) sb_appendf(&sb, " % is %.", region.town, stage);
    // The result points into the builder's buffer, which came from a; it is not a separate copy
    // and must not outlive that allocator's memory.
    return String{sb_data(&sb), (u32)sb_len(&sb)};
}

static const char k_variable_note[] = "New conditions per file; Retry keeps them";
static const char k_standard_note[] = "The same weather each time: learn and improve";

// Draws the label, the button and the note as one row, and applies the click on the spot.
// parchment selects the dark ink for paper; zero selects the pale ink. A change to the row's
// texts, sizes or gaps must be repeated in qv_hud_conditions_toggle_width.
void qv_hud_conditions_toggle(QvHudBuildContext *ctx, u32 parchment)
{
    QvGame *g = ctx->game;
    UIColor ink = parchment ? k_muted : k_pale;
    UIElementDesc row{};
    row.child_gap = (u16)(10 * ctx->ui_scale);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    qv_hud_text_z(ctx, "FORECAST CONDITIONS", 12, &ink, 700);
    static const UIColor variable{120, 84, 32, 255}, standard{38, 70, 92, 255}, hover{56, 100, 128, 255};
    bool on = g->variable_conditions != 0;
    if (qv_hud_button(ctx, QV_BTN_VARIANT, on ? "VARIABLE" : "STANDARD", 130, 30, on ? &variable : &standard, &hover,
                      &k_paper, 13)) {
        g->variable_conditions = on ? 0 : 1;
        // In the briefing phase a switch also asks for new conditions, because the memo is already
        // describing a forecast. In other phases just the setting changes.
        if (g->phase == QV_PHASE_BRIEFING) g->new_conditions_request = 1;
    }
    // Reads the setting again instead of using on, so after a click the note already tells the new
    // mode while the button's label catches up on the next build.
    qv_hud_text_z(ctx, g->variable_conditions ? k_variable_note : k_standard_note, 12, &ink, 0);
    layout_close_element();
}

// Adds up the same row that qv_hud_conditions_toggle declares: the label, the 130-wide button, the
// note for the current mode and two gaps of 10, hence the 20. The footer relies on it to decide
// where the seed goes.
f32 qv_hud_conditions_toggle_width(QvHudBuildContext *ctx)
{
    const QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    const char *note = g->variable_conditions ? k_variable_note : k_standard_note;
    return qv_hud_text_width_z(ctx, "FORECAST CONDITIONS", 12, 700) + 130 * s + qv_hud_text_width_z(ctx, note, 12, 0) + 20 * s;
}

// The box is a bordered element opened and closed with no children, so it is an empty square for
// each goal; whether the goal is met is not looked at.
void qv_hud_goal_check_line(QvHudBuildContext *ctx, String text)
{
    f32 s = ctx->ui_scale;
    UIElementDesc row{};
    row.child_gap = (u16)(10 * s);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    UIElementDesc box{};
    box.width = qv_ui_fixed(16 * s);
    box.height = qv_ui_fixed(16 * s);
    box.border_color = k_ink;
    box.border_width = qv_ui_border(1.5f * s);
    qv_ui_open(&box);
    layout_close_element();
    qv_hud_text_s(ctx, text, 16, &k_ink, 600);
    layout_close_element();
}

// A box of the memo with a coloured left edge.
static void edged_box(QvHudBuildContext *ctx, LayoutElementId id, f32 px, f32 py, f32 gap, UIColor fill,
                      UIColor edge)
{
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.id = id;
    d.width = qv_ui_grow();
    d.padding = LayoutPadding{px * s, px * s, py * s, py * s};
    d.child_gap = (u16)(gap * s);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    d.background = fill;
    d.border_color = edge;
    d.border_width = LayoutBorderWidth{3 * s, 0, 0, 0, 0};
    // The element stays open on return: the caller declares the contents and must then call
    // layout_close_element itself.
    qv_ui_open(&d);
}

// An empty prefix counts as no match, and the length is tested before memcmp so that a short text
// is not read past its end. prefix must not be null.
static bool starts_with(String text, const char *prefix)
{
    u32 n = (u32)strlen(prefix);
    return n > 0 && text.len >= n && memcmp(text.value, prefix, n) == 0;
}

// Narrows the view by moving the pointer and the length, without copying or writing, so the result
// shares the input's storage. A text of nothing but blanks ends with length 0.
static String trimmed(String t)
{
    while (t.len && (t.value[0] == ' ' || t.value[0] == '\t' || t.value[0] == '\n')) {
        t.value++;
        t.len--;
    }
    while (t.len && (t.value[t.len - 1] == ' ' || t.value[t.len - 1] == '\t' || t.value[t.len - 1] == '\n')) t.len--;
    return t;
}

static void memo_content(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    QvGame *g = ctx->game;
    const QvWorld *w = &g->world;
    Allocator *a = &ctx->scratch;
    QvCaseFile info;
    qv_case_file_info(&info, w->scenario);
    // Two scenarios are read here: w->scenario supplies the header, goals, medals and budget line,
    // while g->scenario supplies the request's briefing and the forecast texts.
    QvCaseFile request;
    qv_case_file_info(&request, g->scenario);
    QvRegionInfo region;
    qv_region_info(&region, info.region);

    // Header.
    UIElementDesc head{};
    head.width = qv_ui_grow();
    head.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&head);
    column(ctx, 2);
    qv_hud_text_s(ctx, qv_hud_upper(a, fmt_alloc(a, "QUORVANE \xC2\xB7 % OFFICE", region.county)), 13, &k_muted, 700);
    qv_hud_text_z(ctx, "INTERNAL MEMORANDUM", 24, &k_ink, 700);
    layout_close_element();
    qv_hud_spacer(ctx);
    qv_hud_stamp(ctx, info.request, &k_stamp, 17, -4);
    layout_close_element();
    qv_hud_rule(ctx);

    // A world without its own length falls back to QV_SHIFT_TICKS. A tick is a tenth of a second,
    // so 1800 ticks are shown as the clock for 180 seconds.
    u32 ticks = w->shift_ticks ? w->shift_ticks : (u32)QV_SHIFT_TICKS;
    qv_hud_labelled_block(ctx, "TO:", "New Staff, Atmospheric Interventions Desk");
    qv_hud_labelled_block(ctx, "RE:", fmt_alloc(a, "% \xC2\xB7 % \xC2\xB7 %%", info.code, region.county, info.title, "").value);
    qv_hud_labelled_block(ctx, "DURATION:",
                          fmt_alloc(a, "% shift \xC2\xB7 % Intervention Points \xC2\xB7 pause is free%",
                                    qv_format_seconds_clock(ctx, (f32)ticks * 0.1f), w->ip_budget, "")
                              .value);
    qv_hud_rule(ctx);

    // The welcome box belongs to the first case file of a region other than 0. The pointer is
    // tested before its first character, and the strlen and starts_with calls further down rely on
    // arrival having proved it non-null.
    bool arrival = info.region != 0 && info.number == 1 && region.welcome && region.welcome[0];
    if (arrival) {
        static const UIColor title{38, 86, 104, 255};
        edged_box(ctx, qv_hud_id("QvBriefingArrival"), 14, 10, 4, UIColor{226, 236, 236, 255},
                  UIColor{58, 112, 132, 255});
        qv_hud_text_s(ctx, qv_hud_upper(a, fmt_alloc(a, "TRANSFER ORDER \xC2\xB7 WELCOME TO %", region.county)), 13,
                      &title, 700);
        qv_hud_text_s(ctx, fmt_alloc(a, "% \xC2\xB7 %", region.town, region.landscape), 12, &k_muted, 600);
        qv_hud_paragraph(ctx, region.welcome, (u32)strlen(region.welcome), 14, &k_ink, 0);
        layout_close_element();
    }

    // The request, declared straight to the UI at its own size.
    UIElementDesc req{};
    req.width = qv_ui_grow();
    req.padding = LayoutPadding{14 * s, 0, 0, 0};
    req.border_color = k_stamp;
    req.border_width = LayoutBorderWidth{3 * s, 0, 0, 0, 0};
    qv_ui_open(&req);
    // Same parity test as qv_forecast_pattern_line, so the request and the pattern box agree. The
    // written briefing describes the unchanged forecast, so an odd seed replaces it with the
    // change and the budget.
    String text = g->seed % 2 == 1
                      ? fmt_alloc(a,
                                  "% Your starting budget is % IP. Meet the objectives below; inspect the live "
                                  "forecast before filing each order.",
                                  qv_forecast_change_text(g->scenario, 1), w->ip_budget)
                      : String{request.briefing, (u32)strlen(request.briefing)};
    UITextDesc t{};
    // The second term is a floor that follows the text scale: with both scales at 1 the size is 15
    // and the line height 21, while a UI scale of 0.7 would give 10.5 and is raised to 12.5.
    t.size = fmaxf(15 * s, 12.5f * ctx->text_scale);
    t.line_height = 1.4f * t.size;
    t.color = k_ink;
    ui_text_element(text, &t);
    layout_close_element();

    String pattern = qv_forecast_pattern_line(g, a);
    if (g->variable_conditions && pattern.len) {
        edged_box(ctx, qv_hud_id("QvBriefingDeal"), 14, 8, 3, UIColor{236, 226, 200, 255}, UIColor{240, 200, 112, 255});
        qv_hud_text_z(ctx, "VARIABLE CONDITIONS \xC2\xB7 TODAY'S DEAL", 12, &k_muted, 700);
        paragraph(ctx, pattern, 14, k_ink, 600);
        layout_close_element();
    }

    String history = qv_briefing_history_text(g, a);
    // The clerk's text can open with the very words the arrival box has just shown; that part is
    // cut off and the blanks after it trimmed. If nothing remains, the clerk's heading is dropped
    // as well.
    if (arrival && starts_with(history, region.welcome)) {
        u32 cut = (u32)strlen(region.welcome);
        history = trimmed(String{history.value + cut, history.len - cut});
    }
    if (history.len) {
        qv_hud_text_s(ctx, qv_hud_upper(a, fmt_alloc(a, "FROM THE % CLERK", region.town)), 12, &k_muted, 700);
        paragraph(ctx, history, 13, k_ink, 0);
    }
    qv_hud_rule(ctx);

    qv_hud_text_z(ctx, "REQUIRED FOR APPROVAL", 13, &k_muted, 700);
    for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++)
        qv_hud_goal_check_line(ctx, qv_goal_rule_text(w->scenario, &w->goals[i], a));
    qv_hud_text_z(ctx, "MEDALS \xC2\xB7 SCORE", 13, &k_muted, 700);
    u32 best = 0;
    // A scenario without a record slot keeps best at 0 instead of indexing past the table.
    // Variable and standard shifts have separate records, so the ladder shows the medal won in the
    // mode now selected.
    if (w->scenario < QV_RECORD_SLOTS) {
        const QvProgressRecord &p = g->progress;
        best = (g->variable_conditions ? p.variable_shifts : p.shifts)[w->scenario].best_medal;
    }
    qv_hud_medal_ladder(ctx, w->scenario, best);
    static const char score[] = "Score: 1000 for approval + 100 per objective met + up to 50 per objective for margin "
                                "+ average town, bridge and forest condition + up to 50 for rain on target + 10 per "
                                "unused IP.";
    qv_hud_paragraph(ctx, score, sizeof score - 1, 12, &k_muted, 0);
    qv_hud_rule(ctx);

    const char *budget = info.budget && info.budget[0] ? info.budget : "Pause is free; nothing is spent until you confirm.";
    // The prices 2, 1 and 1 are literals here, in the order rain, wind, sun; a change to the
    // rules' costs has to be made in this call too.
    paragraph(ctx,
              fmt_alloc(a,
                        "% You start with % IP. 1 Rain (% IP): click a cloud, compare, confirm. 2 Wind (% IP): click a "
                        "cloud, then where the wind should blow, confirm. 3 Sun (% IP): click ground, confirm.",
                        budget, w->ip_budget, 2, 1, 1),
              14, k_ink, 0);
}

// Declares the toggle row and the button row. Both have to fit in inner, so each measures its
// texts before declaring them and falls back to a shorter or taller layout when they do not.
static void memo_footer(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    QvGame *g = ctx->game;
    QvHudState *st = ctx->state;
    UIElementDesc foot;
    qv_hud_page_footer_decl(ctx, &foot, qv_hud_id("QvBriefingFooter"));
    qv_ui_open(&foot);
    // These two ids must stay the names qv_hud_briefing hands to open_memo, otherwise the scroll
    // hint looks at elements that do not exist.
    if (content_overflows(qv_hud_id("QvBriefingBody"), qv_hud_id("QvBriefingContent")))
        qv_hud_text_z(ctx, "MORE IN THE MEMO BELOW \xC2\xB7 SCROLL TO READ", 11, &k_stamp, 700);

    // What the footer holds on one line: the card's width less its border and the footer's padding.
    f32 inner = fminf((f32)ctx->frame->width - 24 * s, 780 * s) - 4 * s - 80 * s;
    // Formatted before the toggle is declared, so a click on the toggle changes the word in
    // brackets on the next build, not in this one.
    String seed = fmt_alloc(&ctx->scratch, "Forecast seed % (%)", g->seed, g->variable_conditions ? "variable" : "standard");
    // A seed line that does not fit beside the toggle goes under it rather than squeezing its words.
    bool seed_below = qv_hud_conditions_toggle_width(ctx) + qv_hud_text_width(ctx, seed.value, seed.len, 11, 0) > inner;
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    qv_hud_conditions_toggle(ctx, 1);
    qv_hud_spacer(ctx);
    // A compact screen shows no seed in either place; otherwise exactly one of this line and the
    // row below draws it.
    if (!ctx->compact && !seed_below) qv_hud_text_s(ctx, seed, 11, &k_muted, 0);
    layout_close_element();
    if (!ctx->compact && seed_below) {
        UIElementDesc under{};
        under.width = qv_ui_grow();
        under.align_x = LAYOUT_ALIGN_X_RIGHT;
        qv_ui_open(&under);
        qv_hud_text_s(ctx, seed, 11, &k_muted, 0);
        layout_close_element();
    }

    UIElementDesc buttons{};
    buttons.width = qv_ui_grow();
    buttons.child_gap = (u16)(14 * s);
    buttons.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&buttons);
    static const UIColor light{214, 202, 172, 255}, light_hover{226, 216, 190, 255}, lit{226, 206, 150, 255};
    bool on = qv_coach_requested(st);
    // The guide is offered for scenario 0 alone. A null label elsewhere does double duty: it adds
    // no width to rest, and it short-circuits the button call so that nothing is declared.
    const char *guided = g->world.scenario == 0 ? (on ? "GUIDED \xC2\xB7 ON  G" : "GUIDED SHIFT  G") : nullptr;
    // The short BACK of small screens also serves a row too narrow for the long label.
    f32 rest = (guided ? qv_hud_button_width(ctx, guided, 14) + 14 * s : 0) + qv_hud_text_width_z(ctx, "Enter to begin", 12, 0) +
               3 * 14 * s + 200 * s;
    // At scale 1 in a wide window inner is 780 - 4 - 80 = 696. rest holds 200 for BEGIN SHIFT,
    // three gaps of 14 and the hint's width, plus the guided button with its own gap, and the long
    // label must fit in what is left.
    bool short_back = ctx->compact || qv_hud_button_width(ctx, "BACK TO CASE FILES", 14) + rest > inner;
    if (qv_hud_button(ctx, QV_BTN_BACK, short_back ? "BACK" : "BACK TO CASE FILES", 0, 46, &light, &light_hover, &k_ink, 14))
        g->title_request = 1;
    qv_hud_spacer(ctx);
    if (guided && qv_hud_button(ctx, QV_BTN_GUIDED_RETRY, guided, 0, 46, on ? &lit : &light, &light_hover, &k_ink, 14))
        qv_coach_request(st, !on);
    qv_hud_text_z(ctx, "Enter to begin", 12, &k_muted, 0);
    static const UIColor start{38, 70, 92, 255}, start_hover{56, 100, 128, 255};
    if (qv_hud_button(ctx, QV_BTN_START, "BEGIN SHIFT", 200, 46, &start, &start_hover, &k_paper, 17))
        g->start_request = 1;
    layout_close_element();
    layout_close_element();
}

void qv_hud_briefing(QvHudBuildContext *ctx)
{
    open_scrim(ctx, "QvBriefingScrim", UIColor{8, 18, 28, 150}, 10, QV_PANEL_BRIEFING);
    // The width 780 also appears in memo_footer's sum for inner; the two must change together or
    // the footer will misjudge its room.
    open_memo(ctx, "QvBriefing", 780, "QvBriefingBody", "QvBriefingContent", 10);
    memo_content(ctx);
    // Closes the scrolling content and body but leaves the card open, so the footer stands in the
    // card and does not scroll away with the memo.
    layout_close_element();
    layout_close_element();
    memo_footer(ctx);
    layout_close_element(); // card
    layout_close_element(); // scrim
}

// Enters this group's builders in the caller's table of panel functions; entries it does not name
// are left as they were.
void qv_hud_front_panels(QvHudPanels *p)
{
    p->title_card = qv_hud_title_card;
    p->select_board = qv_hud_select_board;
    p->ledger = qv_hud_ledger;
    p->briefing = qv_hud_briefing;
    p->settings = qv_hud_settings;
}
