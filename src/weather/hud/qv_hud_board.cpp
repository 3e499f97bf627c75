// The case-file board of phase 3 and its cards: the table of every case file's goals, the card
// scale, the six cards with their locks, records and honours, and the footer that opens a file
// or the town ledger.
#include "weather/hud/qv_hud_front.h"

#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os_log.h"
#include "weather/hud/qv_hud_front_kit.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_ledger.h"
#include "weather/hud/qv_hud_page.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_campaign.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_scenario.h"

#include <math.h>
#include <string.h>

using namespace qv_front;

static const UIColor k_board_caption{226, 206, 170, 255};
static const UIColor k_locked_line{214, 202, 172, 255};
static const f32 k_locked_note_seconds = 5.0f;
static const char k_locked_stamp[] = "LOCKED";

void qv_hud_case_file_table(QvHudState *st, const Allocator *caller)
{
    QvCaseFileTable &t = st->board.case_files;
    if (t.valid) return;
    TempScope scope = temp_scope_begin(scratch_arena(caller));
    Allocator a;
    arena_allocator(&a, scope.arena);
    QvWorld *w = (QvWorld *)a.alloc(a.user, sizeof(QvWorld), 16, 1);
    if (!w) {
        temp_scope_end(scope);
        JX_LOG_WARN("weather", "hud: no scratch room for the case-file table");
        return;
    }
    for (u32 i = 0; i < QV_HUD_CASE_FILES; i++) {
        qv_scenario_setup(w, i, 0, 1);
        u32 n = qv_count(w->goal_count, QV_MAX_GOALS);
        memcpy(t.goals[i], w->goals, sizeof(QvObjective) * n);
        t.goal_count[i] = n;
        t.shift_ticks[i] = w->shift_ticks ? w->shift_ticks : (u32)QV_SHIFT_TICKS;
        t.ip_budget[i] = w->ip_budget;
    }
    t.valid = 1;
    temp_scope_end(scope);
}

static bool passed_any(const QvGame *g, u32 file)
{
    return file < QV_RECORD_SLOTS && (g->progress.shifts[file].passes > 0 || g->progress.variable_shifts[file].passes > 0);
}

u32 qv_case_file_unlocked(const QvGame *g, u32 i) { return i == 0 || (i < QV_RECORD_SLOTS && passed_any(g, i - 1)); }

// The card factor never goes below this, whatever its captions would allow.
static const f32 k_card_scale_least = 0.55f;

static f32 card_width(const QvGame *g, u32 i) { return qv_case_file_unlocked(g, i) ? 360.0f : 230.0f; }

// The widest the cards row may be: the board keeps 8 s of the window on each side.
static f32 cards_row_room(f32 viewport_width, f32 s) { return viewport_width - 16 * s - 2 * (36 + 6) * s; }

// The cards row's width in pixels at card factor k: the cards, their gaps and the row's padding.
static f32 cards_row_width(const QvGame *g, f32 s, f32 k)
{
    f32 w = 8 * s + 22 * s * k * (QV_HUD_CASE_FILES - 1);
    for (u32 i = 0; i < QV_HUD_CASE_FILES; i++) w += card_width(g, i) * s * k;
    return w;
}

f32 qv_board_card_scale(const QvGame *g, f32 viewport_width, f32 s, f32 floor)
{
    // The factor at which the row fills its room exactly: the row's width is its padding plus
    // the cards and gaps, which scale with k.
    f32 scaled = (cards_row_width(g, s, 1.0f) - 8 * s) / s;
    f32 k = (cards_row_room(viewport_width, s) - 8 * s) / (s * scaled);
    return fminf(fmaxf(k, fmaxf(floor, k_card_scale_least)), 1.0f);
}

f32 qv_board_card_floor(QvHudBuildContext *ctx)
{
    // The card's text has a pixel floor its width does not share, so the factor where a caption
    // breaks is measured at this text size: an open card's record and honour captions inside its
    // padding and the cursor's border (24 s a side); a locked card's code inside its padding, its
    // border and the room its head keeps for the turned pips (46 s), and its stamp from the
    // padding's left edge to the card's right edge.
    const QvGame *g = ctx->game;
    f32 s = ctx->ui_scale, k = 0;
    for (u32 i = 0; i < QV_HUD_CASE_FILES; i++) {
        f32 need;
        if (qv_case_file_unlocked(g, i)) {
            need = fmaxf(qv_hud_text_width_z(ctx, "STANDARD RECORD", 10, 700),
                         qv_hud_text_width_z(ctx, "VARIABLE RECORD", 10, 700));
            need = fmaxf(need, qv_hud_text_width_z(ctx, "CAREER HONOUR", 10, 700)) + 48 * s;
        } else {
            QvCaseFile info;
            need = qv_hud_text_width_z(ctx, qv_case_file_info(&info, i)->code, 13, 700) + 46 * s;
            need = fmaxf(need, qv_hud_text_width_z(ctx, k_locked_stamp, 20, 700) + (20 + 4 + 22) * s);
        }
        k = fmaxf(k, (need + 1) / (card_width(g, i) * s)); // a pixel for the layout's rounding
    }
    return k;
}

LayoutElementId qv_hud_shift_card_id(u32 i)
{
    return indexed_id("QvShiftCard", i);
}

void qv_hud_difficulty_pips(QvHudBuildContext *ctx, u32 count, u32 locked, u32 worded)
{
    f32 s = ctx->ui_scale;
    UIElementDesc row{};
    row.child_gap = (u16)(4 * s);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    if (worded) qv_hud_text_z(ctx, "DIFFICULTY", 10, &k_muted, 700);
    UIColor c = locked ? k_locked_line : k_stamp;
    for (u32 i = 0; i < 3; i++) {
        UIElementDesc pip{};
        pip.width = qv_ui_fixed(12 * s);
        pip.height = qv_ui_fixed(12 * s);
        pip.corner_radius = qv_ui_radius(2 * s);
        pip.transform.enabled = 1;
        pip.transform.rotation = 45;
        pip.border_color = c;
        pip.border_width = qv_ui_border(1.5f * s);
        pip.background = i < count ? c : UIColor{c.r, c.g, c.b, 0};
        qv_ui_open(&pip);
        layout_close_element();
    }
    layout_close_element();
}

static const QvShiftRecord *current_record(const QvGame *g, u32 a, u32 variable)
{
    return a < QV_RECORD_SLOTS ? &(variable ? g->progress.variable_shifts : g->progress.shifts)[a] : nullptr;
}

String qv_next_honour_text(const QvGame *g, u32 a, Allocator *al)
{
    QvShiftSummary sum;
    qv_shift_record_summary(&sum, g, a);
    if (sum.passes == 0) return fmt_alloc(al, "Next: approval. %", qv_medal_criteria_text(a, QV_MEDAL_APPROVED, al));
    if (sum.best_medal <= QV_MEDAL_APPROVED)
        return fmt_alloc(al, "Next: %", qv_medal_criteria_text(a, QV_MEDAL_COMMENDED, al));
    if (sum.best_medal == QV_MEDAL_COMMENDED)
        return fmt_alloc(al, "Next: %", qv_medal_criteria_text(a, QV_MEDAL_DISTINGUISHED, al));
    if (a < QV_RECORD_SLOTS && g->progress.variable_shifts[a].passes == 0)
        return fmt_alloc(al, "Next: approve this shift under Variable conditions, where storms and embers move.");
    return fmt_alloc(al, "Every honour on this file is filed. Variable conditions still deal new weather.");
}

String qv_conditions_record_line(const QvGame *g, u32 a, u32 variable, Allocator *al)
{
    const char *label = variable ? "Variable conditions" : "Standard conditions";
    const QvShiftRecord *r = current_record(g, a, variable);
    if (!r || r->attempts == 0) return fmt_alloc(al, "%: not yet attempted.", label);
    if (r->passes == 0)
        return fmt_alloc(al, "%: % filed, none approved (best score %).", label, r->attempts, r->best_attempt_score);
    return fmt_alloc(al, "%: % filed, % approved, best % (score %).", label, r->attempts, r->passes,
                     qv_medal_name(r->best_medal), r->best_approved_score);
}

void qv_hud_older_scoring_note(QvHudBuildContext *ctx, u32 a, i32 which)
{
    if (a >= QV_RECORD_SLOTS) return;
    for (u32 v = 0; v < 2; v++) {
        if ((which == 0 && v == 1) || (which == 1 && v == 0)) continue;
        const QvShiftRecord *r = current_record(ctx->game, a, v);
        if (r->passes == 0 || r->best_approved_score <= 0 || r->score_rules == 2) continue;
        paragraph(ctx,
                  fmt_alloc(&ctx->scratch, "% score % is from older scoring rules; not comparable with current scores.",
                            v ? "Variable" : "Standard", r->best_approved_score),
                  11, k_stamp, 600);
    }
}

// The card's pointer work: hover, cursor, selection and the click that opens its file.
static void card_interaction(QvHudBuildContext *ctx, u32 i, bool open, LayoutElementId id)
{
    QvHudState *st = ctx->state;
    UIButtonState *record = &st->board.cards[i].state;
    ui_button_state(record, ctx->frame->ui, &id, ctx->frame->input);
    if (!layout_open_element_hovered()) return;
    st->pointer.over_build = 1;
    st->pointer.cursor = open ? QV_CURSOR_HAND : QV_CURSOR_NOT_ALLOWED;
    if (open && st->pointer.moved) {
        st->board.cursor = i;
        st->board.focus_shown = 0;
    }
    if (qv_hud_modal_blocks(ctx)) return;
    const JxInputState *in = ctx->frame->input;
    if (!in || !in->keys[JX_KEY_MOUSE_LEFT].released || !st->pointer.press_over) return;
    if (open) {
        ctx->game->open_request = (i32)i + 1;
    } else {
        st->board.locked_click = i + 1;
        st->board.locked_age = 0;
    }
}

static void open_card_body(QvHudBuildContext *ctx, u32 i, const QvCaseFile &info, f32 inner_width)
{
    QvGame *g = ctx->game;
    Allocator *a = &ctx->scratch;
    const QvCaseFileTable &t = ctx->state->board.case_files;
    u32 variable = g->variable_conditions ? 1 : 0;
    qv_hud_text_z(ctx, "REQUIRED FOR APPROVAL", 11, &k_muted, 700);
    for (u32 j = 0; j < qv_count(t.goal_count[i], QV_MAX_GOALS); j++) {
        const QvObjective &o = t.goals[i][j];
        String threshold = o.kind == QV_GOAL_PEAK_GAUGE ? fmt_alloc(a, "%", fmt_prec(o.threshold, 0))
                                                        : fmt_alloc(a, "%%", fmt_prec(o.threshold, 0), '%');
        qv_hud_text_s(ctx,
                      fmt_alloc(a, "\xC2\xB7 % %%", qv_objective_name(i, (u32)o.kind),
                                o.direction == QV_AT_MOST ? "at most " : "at least ", threshold),
                      14, &k_ink, 0);
    }
    QvShiftSummary sum;
    qv_shift_record_summary(&sum, g, i);
    const QvShiftRecord *r = current_record(g, i, variable);
    if (i == 0 && r->attempts > 0 && r->passes == 0)
        qv_hud_text_z(ctx, "Tip: Retry with guidance walks you through it.", 12, &k_stamp, 600);
    else if (sum.best_medal >= QV_MEDAL_APPROVED)
        paragraph(ctx, qv_next_honour_text(g, i, a), 12, k_green, 600);
    qv_hud_spacer(ctx);
    qv_hud_rule(ctx);
    qv_hud_text_z(ctx, variable ? "VARIABLE RECORD" : "STANDARD RECORD", 10, &k_muted, 700);
    bool tried = r->attempts > 0;
    paragraph(ctx, qv_conditions_record_line(g, i, variable, a), 13, tried ? k_ink : k_muted, tried ? 600 : 0);
    qv_hud_older_scoring_note(ctx, i, (i32)variable);

    f32 s = ctx->ui_scale;
    const char *stamp = sum.best_medal >= QV_MEDAL_APPROVED && sum.best_medal <= QV_MEDAL_DISTINGUISHED
                            ? qv_medal_name(sum.best_medal)
                        : sum.best_medal > QV_MEDAL_DISTINGUISHED ? "UNFILED"
                        : sum.attempts                           ? "NONE YET"
                                                                  : "NEW";
    // On a narrow card the stamp goes under its caption. The room is measured inside the cursor's
    // border (4 s a side), so a card does not reflow as the cursor reaches it.
    f32 need = qv_hud_text_width_z(ctx, "CAREER HONOUR", 10, 700) + qv_hud_text_width_z(ctx, stamp, 12, 700) + 36 * s;
    inner_width -= 8 * s;
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.padding = LayoutPadding{0, 0, 4 * s, 0};
    row.child_gap = (u16)(8 * s);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    if (need > inner_width) row.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&row);
    qv_hud_text_z(ctx, "CAREER HONOUR", 10, &k_muted, 700);
    if (need <= inner_width) qv_hud_spacer(ctx);
    if (sum.best_medal >= QV_MEDAL_APPROVED && sum.best_medal <= QV_MEDAL_DISTINGUISHED) {
        UIColor c = qv_medal_color(sum.best_medal);
        qv_hud_stamp(ctx, qv_medal_name(sum.best_medal), &c, 12, -4);
    } else if (sum.best_medal > QV_MEDAL_DISTINGUISHED) {
        qv_hud_stamp(ctx, "UNFILED", &k_muted, 12, -4);
    } else {
        qv_hud_stamp(ctx, sum.attempts ? "NONE YET" : "NEW", &k_stamp, 12, -4);
    }
    layout_close_element();
    (void)info;
}

void qv_hud_shift_card(QvHudBuildContext *ctx, u32 i, f32 k)
{
    QvHudState *st = ctx->state;
    QvGame *g = ctx->game;
    Allocator *a = &ctx->scratch;
    f32 s = ctx->ui_scale;
    bool open = qv_case_file_unlocked(g, i) != 0;
    u32 slot = i < QV_HUD_CASE_FILES ? i : 0;
    bool under_cursor = open && st->board.cursor == i;
    f32 e = open ? fmaxf(under_cursor ? 0.6f : 0.0f, st->board.cards[slot].state.hover) : 0.0f;
    const UIColor &ink = open ? k_ink : k_muted;

    UIElementDesc d{};
    d.id = qv_hud_shift_card_id(i);
    d.width = qv_ui_fixed((open ? 360 : 230) * s * k);
    d.height = UISizingAxis{(open ? 400 : 300) * s, 0, LAYOUT_SIZING_FIT};
    d.padding = LayoutPadding{20 * s, 20 * s, 18 * s, 16 * s};
    d.child_gap = (u16)(8 * s);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    d.background = open ? k_paper : UIColor{196, 188, 166, 255};
    d.corner_radius = qv_ui_radius(6 * s);
    if (under_cursor) {
        d.border_color = st->board.focus_shown ? UIColor{112, 176, 232, 255} : k_amber;
        d.border_width = qv_ui_border(4 * s);
    } else {
        d.border_color = k_rule;
        d.border_width = qv_ui_border(2 * s);
    }
    d.shadow = UIShadow{UIColor{0, 0, 0, 120 + 60 * e}, 0, (6 + 8 * e) * s, 22 * s, 0, 0};
    d.transform.enabled = 1;
    d.transform.rotation = i % 2 ? 0.8f : -0.8f;
    d.transform.translate_y = -8 * s * e;
    qv_ui_open(&d);
    card_interaction(ctx, slot, open, d.id);

    QvCaseFile info;
    qv_case_file_info(&info, i);
    // The head keeps one line: the word DIFFICULTY goes first, then the pips go under the code.
    f32 inner_width = d.width.size - 40 * s;
    const char *code = open && k >= 0.92f ? fmt_alloc(a, "CASE FILE \xC2\xB7 %", info.code).value : info.code;
    f32 code_width = qv_hud_text_width_z(ctx, code, 13, 700) + 8 * s, pips_width = 3 * 16 * s + 4 * s;
    f32 word_width = qv_hud_text_width_z(ctx, "DIFFICULTY", 10, 700) + 4 * s;
    bool worded = code_width + word_width + pips_width <= inner_width;
    UIElementDesc head{};
    head.width = qv_ui_grow();
    head.align_y = LAYOUT_ALIGN_Y_CENTER;
    if (code_width + pips_width > inner_width) {
        head.direction = LAYOUT_TOP_TO_BOTTOM;
        head.child_gap = (u16)(6 * s);
        head.padding.left = 2 * s; // room for the turned pips
    }
    qv_ui_open(&head);
    qv_hud_text_z(ctx, code, 13, &k_muted, 700);
    if (head.direction != LAYOUT_TOP_TO_BOTTOM) qv_hud_spacer(ctx);
    qv_hud_difficulty_pips(ctx, info.difficulty, open ? 0 : 1, worded ? 1 : 0);
    layout_close_element();
    qv_hud_rule(ctx);
    // A locked file says so, and what a click on it answers, under its code: on a short
    // window the card's foot lies below the fold, where the answer would go unseen.
    if (!open) {
        UIElementDesc note{};
        note.width = qv_ui_grow();
        note.direction = LAYOUT_TOP_TO_BOTTOM;
        note.child_gap = (u16)(6 * s);
        note.align_x = LAYOUT_ALIGN_X_CENTER;
        qv_ui_open(&note);
        qv_hud_stamp(ctx, k_locked_stamp, &k_stamp, 20, -8);
        QvCaseFile before;
        qv_case_file_info(&before, i > 0 ? i - 1 : 0);
        if (st->board.locked_click == i + 1 && st->board.locked_age < k_locked_note_seconds) {
            // A click on the locked file answers why nothing opened.
            static const UIColor red{188, 52, 42, 255};
            String said = fmt_alloc(a, "Locked until % is approved: pass it to open this file.", before.code);
            qv_hud_paragraph(ctx, said.value, said.len, 14, &red, 700);
        } else {
            qv_hud_text_s(ctx, fmt_alloc(a, "Pass % to open.", before.code), 13, &k_muted, 0);
        }
        layout_close_element();
    }

    UIElementDesc title{};
    title.width = qv_ui_grow();
    title.height = UISizingAxis{56 * s, 0, LAYOUT_SIZING_FIT};
    qv_ui_open(&title);
    UITextDesc t{};
    t.size = 22 * s;
    t.line_height = 27 * s;
    t.color = ink;
    t.weight = 700;
    ui_text_element(String{info.title, (u32)strlen(info.title)}, &t);
    layout_close_element();

    const QvCaseFileTable &table = st->board.case_files;
    qv_hud_text_s(ctx,
                  fmt_alloc(a, "% shift \xC2\xB7 %\xC2\xA0IP", qv_format_seconds_clock(ctx, (f32)table.shift_ticks[slot] * 0.1f),
                            table.ip_budget[slot]),
                  12, &k_muted, 600);
    const char *summary = info.summary && info.summary[0] ? info.summary : info.dispatch;
    qv_hud_paragraph(ctx, summary, (u32)strlen(summary), 14, &ink, open ? 600 : 0);
    if (open) open_card_body(ctx, slot, info, inner_width);
    layout_close_element();
}

static const char k_board_keys[] = "Click a file, or arrows + Enter  \xC2\xB7  Esc: title";

// Under 1700 design pixels the footer cannot hold its key line beside the toggle and buttons:
// the line moves up to the board's head.
static bool board_narrow(const QvHudBuildContext *ctx) { return (f32)ctx->frame->width / ctx->ui_scale < 1700; }

static const char k_records_chip[] = "SCROLL FOR RECORDS";
static const char k_ledger_label[] = "TOWN LEDGER  L";

// The footer's one row, in pixels: the toggle with its note, the chip, the key line and the two
// buttons with their gaps and padding.
static f32 footer_row_width(QvHudBuildContext *ctx, bool chip)
{
    f32 s = ctx->ui_scale;
    f32 w = 14 * s + qv_hud_conditions_toggle_width(ctx) + qv_hud_button_width(ctx, k_ledger_label, 13) + 24 * s +
            230 * s + 3 * 14 * s;
    if (chip) w += qv_hud_text_width_z(ctx, k_records_chip, 11, 700) + 16 * s + 14 * s;
    if (!board_narrow(ctx)) w += qv_hud_text_width_z(ctx, k_board_keys, 12, 0) + 14 * s;
    return w;
}

// The footer is one row; when the cards row is too narrow to hold it, the conditions toggle takes
// a row of its own above the buttons, so its caption and note keep their lines.
static void board_footer(QvHudBuildContext *ctx, f32 row_width)
{
    QvHudState *st = ctx->state;
    QvGame *g = ctx->game;
    f32 s = ctx->ui_scale;
    QvHudRect area, card;
    bool more = false;
    if (qv_hud_box(qv_hud_id("QvSelectCards"), &area))
        for (u32 i = 0; i < QV_HUD_CASE_FILES && !more; i++)
            more = qv_hud_box(qv_hud_shift_card_id(i), &card) && card.y + card.height > area.y + area.height + 2;
    bool stacked = footer_row_width(ctx, more) > row_width;

    UIElementDesc foot{};
    foot.width = qv_ui_grow();
    foot.child_gap = (u16)(14 * s);
    foot.align_y = LAYOUT_ALIGN_Y_CENTER;
    foot.background = UIColor{72, 54, 38, 255};
    foot.corner_radius = qv_ui_radius(8 * s);
    if (stacked) {
        foot.direction = LAYOUT_TOP_TO_BOTTOM;
        foot.child_gap = 0;
        foot.padding.bottom = 8 * s;
    }
    qv_ui_open(&foot);
    UIElementDesc toggle{};
    toggle.padding = LayoutPadding{14 * s, 0, 10 * s, stacked ? 0 : 10 * s};
    qv_ui_open(&toggle);
    qv_hud_conditions_toggle(ctx, 0);
    layout_close_element();
    if (stacked) {
        UIElementDesc row{};
        row.width = qv_ui_grow();
        row.child_gap = (u16)(14 * s);
        row.align_y = LAYOUT_ALIGN_Y_CENTER;
        qv_ui_open(&row);
    }
    qv_hud_spacer(ctx);

    if (more) qv_hud_chip(ctx, k_records_chip, &k_amber);
    if (!board_narrow(ctx)) qv_hud_text_z(ctx, k_board_keys, 12, &k_board_caption, 0);
    static const UIColor light{214, 202, 172, 255}, light_hover{226, 216, 190, 255};
    if (qv_hud_button(ctx, QV_BTN_LEDGER, k_ledger_label, 0, 36, &light, &light_hover, &k_ink, 13))
        qv_ledger_open(st);
    UIElementDesc box{};
    box.padding = LayoutPadding{0, 10 * s, 0, 0};
    qv_ui_open(&box);
    QvCaseFile info;
    qv_case_file_info(&info, st->board.cursor);
    static const UIColor go{46, 120, 74, 255}, go_hover{60, 150, 94, 255};
    String label = fmt_alloc(&ctx->scratch, "OPEN % \xE2\x86\x92%", info.code, "");
    if (qv_hud_button(ctx, QV_BTN_SELECT_START, label.value, 220, 44, &go, &go_hover, &k_paper, 16) &&
        qv_case_file_unlocked(g, st->board.cursor))
        g->open_request = (i32)st->board.cursor + 1;
    layout_close_element();
    if (stacked) layout_close_element();
    layout_close_element();
}

// Once per cursor change (the keys, a hover, the board's first frame) the cards row scrolls its
// cursor's card into view; the wheel and a drag move it freely between changes.
static void keep_cursor_card_in_view(QvHudState *st)
{
    if (st->board.cursor_in_view == st->board.cursor + 1) return;
    QvHudRect area, card;
    LayoutScrollContainerData data = layout_get_scroll_container_data(qv_hud_id("QvSelectCards"));
    if (!data.found || !data.scroll_position || !qv_hud_box(qv_hud_id("QvSelectCards"), &area) ||
        !qv_hud_box(qv_hud_shift_card_id(st->board.cursor), &card))
        return; // the first frame: no layout yet
    f32 x = data.scroll_position->x;
    if (card.x < area.x) x += area.x - card.x;
    else if (card.x + card.width > area.x + area.width) x -= card.x + card.width - (area.x + area.width);
    f32 lowest = data.scroll_container_dimensions.width - data.content_dimensions.width;
    data.scroll_position->x = fminf(0, fmaxf(x, fminf(lowest, 0)));
    st->board.cursor_in_view = st->board.cursor + 1;
}

void qv_hud_select_board(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    QvGame *g = ctx->game;
    Allocator *a = &ctx->scratch;
    f32 s = ctx->ui_scale;
    qv_hud_case_file_table(st, &ctx->scratch);
    if (!st->board.ready) {
        st->board.cursor = qv_next_open_case_file(g);
        st->board.ready = 1;
        st->board.cursor_in_view = 0;
    }
    f32 k = qv_board_card_scale(g, (f32)ctx->frame->width, s, qv_board_card_floor(ctx));
    f32 room = cards_row_room((f32)ctx->frame->width, s), natural = cards_row_width(g, s, k);
    f32 row = fminf(natural, room);
    bool row_scrolls = natural > room + 0.5f;
    keep_cursor_card_in_view(st);
    // A row that fits stands unscrolled, whatever a narrower window left it at.
    LayoutScrollContainerData scroll = layout_get_scroll_container_data(qv_hud_id("QvSelectCards"));
    if (!row_scrolls && scroll.found && scroll.scroll_position) scroll.scroll_position->x = 0;

    open_scrim(ctx, "QvSelectScrim", UIColor{8, 18, 28, 200}, 10, QV_PANEL_SELECT);
    UIElementDesc board{};
    board.id = qv_hud_id("QvSelectBoard");
    board.height = UISizingAxis{0, (f32)ctx->frame->height - 16 * s, LAYOUT_SIZING_FIT};
    board.padding = LayoutPadding{36 * s, 36 * s, 28 * s, 28 * s};
    board.child_gap = (u16)(18 * s);
    board.direction = LAYOUT_TOP_TO_BOTTOM;
    board.background = UIColor{92, 70, 50, 255};
    board.corner_radius = qv_ui_radius(10 * s);
    board.border_color = UIColor{60, 44, 32, 255};
    board.border_width = qv_ui_border(6 * s);
    board.shadow = UIShadow{UIColor{0, 0, 0, 170}, 0, 16 * s, 44 * s, 0, 0};
    qv_ui_open(&board);

    UIElementDesc head{};
    head.width = qv_ui_grow();
    head.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&head);
    column(ctx, 2);
    u32 c = st->board.cursor;
    const char *county = c == 4 || c == 5 ? "Storm Coast" : "Willow County";
    qv_hud_text_s(ctx, qv_hud_upper(a, fmt_alloc(a, "QUORVANE \xC2\xB7 % OFFICE", county)), 13, &k_board_caption, 700);
    qv_hud_text_z(ctx, "OPEN CASE FILES", 32, &k_paper, 700);
    layout_close_element();
    qv_hud_spacer(ctx);
    UIElementDesc right{};
    right.child_gap = (u16)(2 * s);
    right.align_x = LAYOUT_ALIGN_X_RIGHT;
    right.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&right);
    u32 approved = 0;
    for (u32 i = 0; i < QV_HUD_CASE_FILES; i++) {
        QvShiftSummary sum;
        approved += qv_shift_record_summary(&sum, g, i)->passes > 0 ? 1 : 0;
    }
    qv_hud_text_s(ctx, fmt_alloc(a, "% of % shifts approved", approved, (u32)QV_CASE_FILES), 15, &k_paper, 600);
    if (board_narrow(ctx)) qv_hud_text_z(ctx, k_board_keys, 12, &k_board_caption, 0);
    layout_close_element();
    layout_close_element();

    UIElementDesc cards;
    qv_hud_page_scroll_body_decl(ctx, &cards, qv_hud_id("QvSelectCards"));
    // Cards that do not fit at the smallest factor scroll sideways as well as down; a row that fits
    // is not cut at its sides, where the tilted cards' corners stand past their boxes.
    cards.width = UISizingAxis{0, row, LAYOUT_SIZING_FIT};
    cards.clip.horizontal = row_scrolls ? 1 : 0;
    cards.padding = LayoutPadding{4 * s, 4 * s, 8 * s, 8 * s};
    cards.child_gap = (u16)(22 * s * k);
    cards.direction = LAYOUT_LEFT_TO_RIGHT;
    qv_ui_open(&cards);
    for (u32 i = 0; i < QV_HUD_CASE_FILES; i++) qv_hud_shift_card(ctx, i, k);
    layout_close_element();

    board_footer(ctx, row);
    layout_close_element(); // board
    layout_close_element(); // scrim
}

// ---- the board's keys ----

void qv_board_keys(QvHudState *s, QvGame *g, const JxInputState *in, f32 dt)
{
    if (qv_title_is_shown(s)) {
        qv_title_keys(s, g, in, dt);
        return;
    }
    if (!s->board.ready) return;
    s->board.locked_age += dt;
    if (qv_ledger_is_open(s)) {
        if (qv_key_pressed(in, JX_KEY_ESCAPE) || qv_key_pressed(in, JX_KEY_L) || qv_key_enter(in)) qv_ledger_close(s);
        return;
    }
    if (qv_key_pressed(in, JX_KEY_L)) {
        qv_ledger_open(s);
        s->turns.page_keys_held = 1;
        return;
    }
    for (u32 i = 0; i < qv_key_presses(in, JX_KEY_RIGHT) + qv_key_presses(in, JX_KEY_DOWN); i++) {
        s->board.focus_shown = 1;
        for (u32 n = s->board.cursor + 1; n < 6; n++)
            if (qv_case_file_unlocked(g, n)) {
                s->board.cursor = n;
                break;
            }
    }
    for (u32 i = 0; i < qv_key_presses(in, JX_KEY_LEFT) + qv_key_presses(in, JX_KEY_UP) && s->board.cursor > 0; i++) {
        s->board.focus_shown = 1;
        s->board.cursor -= 1;
    }
    if (qv_key_pressed(in, JX_KEY_ESCAPE)) {
        qv_title_show_again(s);
    } else if (qv_key_enter(in) && qv_case_file_unlocked(g, s->board.cursor)) {
        g->open_request = s->board.cursor + 1;
    }
}

u32 qv_board_cursor(const QvHudState *s) { return s->board.cursor; }

f32 qv_board_card_hover(const QvHudState *s, u32 card)
{
    return s->board.cards[card < QV_HUD_CASE_FILES ? card : 0].state.hover;
}

void qv_board_away(QvHudState *s)
{
    s->board.ready = 0;
    qv_ledger_close(s);
}
