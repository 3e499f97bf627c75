// The town ledger over the case-file board: the clerk's memo of every filing on record, newest
// first, the municipality's latest response and each case file's career honour.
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

#include <string.h>

using namespace qv_front;

// Builds the ledger as a memo card on a scrim over the board. A flag in the HUD state says whether
// it is open; the builder checks it, opens scrim and card, has the content function fill the
// scrolling part, then adds a footer whose button clears the flag. The content joins two sources:
// the campaign's ledger entries for the story of each filing, and the shift records for the totals
// and honours. Its texts are made in the build's scratch allocator, and elements must be closed in
// the reverse of the order they were opened.
static String built(StringBuilder *sb) { return String{sb_data(sb), (u32)sb_len(sb)}; }

// "Municipal response to ..." of the newest entry.
static String latest_response(const QvLedgerEntry &e, Allocator *a)
{
    QvCaseFile info;
    qv_case_file_info(&info, e.scenario);
    bool approved = e.outcome == QV_OUTCOME_APPROVED;
    StringBuilder sb;
    sb_create(&sb, 256, a);
    sb_appendf(&sb, "Municipal response to % (%):", info.title, approved ? "approved" : "returned unapproved");
    qv_score_losses_text(&sb, &e);
    // The call appends the history and counts it in one go, so it must run once. Losses written
    // just before are not counted: an entry with flood damage but no town events still gets the
    // fallback sentence.
    if (qv_town_history_text(&sb, &e) == 0)
        sb_append_cstr(&sb, approved ? " The report was filed; no works were needed."
                                     : " The complaint was filed; no works were ordered.");
    return built(&sb);
}

// Tells the town's history only; the losses already stand in the filing's own paragraph, drawn
// right above this note.
static String entry_note(const QvLedgerEntry &e, Allocator *a)
{
    QvCaseFile info;
    qv_case_file_info(&info, e.scenario);
    StringBuilder sb;
    sb_create(&sb, 256, a);
    sb_appendf(&sb, "After filing % (%):", e.filed_index, info.title);
    if (qv_town_history_text(&sb, &e) == 0)
        sb_append_cstr(&sb, e.outcome == QV_OUTCOME_APPROVED ? " the council filed the report; no works were needed."
                                                             : " the council filed the complaint; no works were ordered.");
    return built(&sb);
}

static void ledger_content(QvHudBuildContext *ctx)
{
    QvGame *g = ctx->game;
    Allocator *a = &ctx->scratch;
    f32 s = ctx->ui_scale;
    const QvCampaignSave &c = g->progress.campaign;
    u32 approved = 0, filed = 0;
    for (u32 i = 0; i < QV_HUD_CASE_FILES; i++) {
        QvShiftSummary sum;
        qv_shift_record_summary(&sum, g, i);
        // A case file counts once however often it was passed, while each attempt counts as a
        // filed shift: 3 passes in 5 attempts add 1 here and 5 below.
        approved += sum.passes > 0 ? 1 : 0;
        filed += sum.attempts;
    }
    u32 n = qv_count(c.ledger_count, QV_LEDGER_MAX);
    QvTownState ts;
    qv_town_state(&ts, g);
    QvRegionInfo region;
    qv_region_info(&region, (i32)ts.region);

    UIElementDesc head{};
    head.width = qv_ui_grow();
    head.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&head);
    // Opens the column that holds the two title lines; the first close below ends it, the second
    // ends the head row after the stamp.
    column(ctx, 2);
    qv_hud_text_s(ctx, qv_hud_upper(a, fmt_alloc(a, "% CLERK", region.county)), 12, &k_muted, 700);
    qv_hud_text_s(ctx, qv_hud_upper(a, fmt_alloc(a, "TOWN LEDGER \xC2\xB7 %", region.town)), 22, &k_ink, 700);
    layout_close_element();
    qv_hud_spacer(ctx);
    qv_hud_stamp(ctx, fmt_alloc(a, "% OF % APPROVED%", approved, 6, "").value, approved ? &k_green : &k_stamp, 14, -4);
    layout_close_element();
    qv_hud_rule(ctx);

    paragraph(ctx,
              fmt_alloc(a, "% is %. % of % case files approved \xC2\xB7 % shift% filed.", region.town,
                        qv_town_stage_text(ts.stage), approved, 6, filed, qv_plural_s(filed)),
              15, k_ink, 600);
    bool latest_shown = false;
    if (n >= 1) {
        String latest = latest_response(c.ledger[n - 1], a);
        // Remembered for the loop below, which leaves out the newest entry's note when its history
        // has been told here.
        latest_shown = latest.len > 0;
        if (latest.len) {
            qv_hud_text_z(ctx, "LATEST FROM THE MUNICIPALITY", 12, &k_muted, 700);
            paragraph(ctx, latest, 14, k_ink, 600);
            qv_hud_rule(ctx);
        }
    }
    qv_hud_text_z(ctx, "ON THE MUNICIPAL RECORD \xC2\xB7 NEWEST FIRST", 12, &k_muted, 700);
    if (n == 0) {
        static const char earlier[] = "Earlier filings retain their case records, but detailed municipal history is "
                                      "unavailable. New filings will appear here.";
        static const char none[] = "Nothing filed yet. Each shift you file is written here with what it did to the town.";
        // The shift records and the ledger are counted apart, so shifts can be on file with no
        // ledger entry; that case gets the text about earlier filings.
        const char *text = filed > 0 ? earlier : none;
        qv_hud_paragraph(ctx, text, (u32)strlen(text), 13, &k_muted, 0);
    }
    for (u32 k = 0; k < n; k++) {
        // The same newest-first index that qv_ledger_filing_text works out from k, so the border
        // colour, the paragraph and the note belong to one entry. Change both together.
        const QvLedgerEntry &e = c.ledger[n - 1 - k];
        UIElementDesc d{};
        // Numbered by place from the newest, not by filing, so each new entry moves the older ones
        // to the next id.
        d.id = indexed_id("QvLedgerEntry", k);
        d.width = qv_ui_grow();
        d.padding = LayoutPadding{10 * s, 0, 2 * s, 2 * s};
        d.child_gap = (u16)(2 * s);
        d.direction = LAYOUT_TOP_TO_BOTTOM;
        d.border_color = e.outcome == QV_OUTCOME_APPROVED ? k_green : k_stamp;
        d.border_width = LayoutBorderWidth{3 * s, 0, 0, 0, 0};
        qv_ui_open(&d);
        bool newest = k == 0;
        paragraph(ctx, qv_ledger_filing_text(g, k, a), 13, newest ? k_ink : k_muted, newest ? 600 : 0);
        // The newest filing's response is the latest one above: told once.
        String note = newest && latest_shown ? String{} : entry_note(e, a);
        if (note.len) paragraph(ctx, note, 12, k_muted, 0);
        layout_close_element();
    }
    qv_hud_rule(ctx);
    qv_hud_text_z(ctx, "CAREER HONOURS", 12, &k_muted, 700);
    for (u32 i = 0; i < QV_HUD_CASE_FILES; i++) {
        UIElementDesc row{};
        row.width = qv_ui_grow();
        row.padding = LayoutPadding{0, 0, 2 * s, 2 * s};
        row.child_gap = (u16)(10 * s);
        qv_ui_open(&row);
        QvCaseFile info;
        qv_case_file_info(&info, i);
        UIElementDesc name{};
        // A fixed width, so the honours start at the same x in each row whatever the length of the
        // title.
        name.width = qv_ui_fixed(210 * s);
        qv_ui_open(&name);
        paragraph(ctx, fmt_alloc(a, "% \xC2\xB7 %", info.code, info.title), 13, k_ink, 700);
        layout_close_element();
        UIElementDesc honour{};
        honour.width = qv_ui_grow();
        honour.direction = LAYOUT_TOP_TO_BOTTOM;
        qv_ui_open(&honour);
        paragraph(ctx, qv_career_honour_line(g, i, a), 13, k_muted, 0);
        qv_hud_older_scoring_note(ctx, i, -1);
        layout_close_element();
        layout_close_element();
    }
}

bool qv_ledger_is_open(const QvHudState *s) { return s->ledger.open != 0; }

void qv_ledger_open(QvHudState *s) { s->ledger.open = 1; }

void qv_ledger_close(QvHudState *s) { s->ledger.open = 0; }

void qv_hud_ledger(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    // Leaving here keeps the open flag set, so the page comes back once the board is showing
    // without the title, unless something closed it meanwhile.
    if (!st->ledger.open || ctx->game->phase != QV_PHASE_BOARD || qv_title_is_shown(st)) return;
    // Raised only while this page's elements are built and lowered on the last line; a return
    // added in between would leave it raised for whatever is built next.
    ctx->ignore_modal = 1;
    UIElementDesc scrim{};
    scrim.id = qv_hud_id("QvLedgerScrim");
    scrim.width = qv_ui_grow();
    scrim.height = qv_ui_grow();
    scrim.align_x = LAYOUT_ALIGN_X_CENTER;
    scrim.align_y = LAYOUT_ALIGN_Y_CENTER;
    scrim.background = UIColor{8, 18, 28, 150};
    scrim.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    scrim.floating.z_index = 40;
    // The board's cards still light up under the pointer; the modal rule keeps their clicks.
    scrim.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    qv_ui_open(&scrim);
    // Asks about the element open at this moment, so it must follow the scrim's opening and
    // precede the card's. The scrim lets the pointer through, so the hover is recorded by hand.
    if (layout_open_element_hovered()) st->pointer.over_build = 1;

    // Leaves three elements open: card, body and content. The two closes after the content end the
    // inner ones, and the card stays open to take the footer.
    open_memo(ctx, "QvLedger", 720, "QvLedgerBody", "QvLedgerContent", 8);
    ledger_content(ctx);
    layout_close_element();
    layout_close_element();

    UIElementDesc foot;
    qv_hud_page_footer_decl(ctx, &foot, qv_hud_id("QvLedgerFooter"));
    qv_ui_open(&foot);
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    // A column of its own, so the wrapped note gives the row its height.
    UIElementDesc note{};
    note.width = qv_ui_grow();
    note.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&note);
    // The two ids must match those given to open_memo above, since the hint about scrolling
    // depends on comparing these elements.
    if (content_overflows(qv_hud_id("QvLedgerBody"), qv_hud_id("QvLedgerContent"))) {
        static const char more[] = "Scroll for older filings and honours. Every line comes from your filed shifts.";
        // The length leaves out the array's terminating zero.
        qv_hud_paragraph(ctx, more, sizeof more - 1, 12, &k_stamp, 0);
    } else {
        static const char all[] = "Every line here comes from your filed shifts.";
        qv_hud_paragraph(ctx, all, sizeof all - 1, 12, &k_muted, 0);
    }
    layout_close_element();
    static const UIColor light{214, 202, 172, 255}, light_hover{226, 216, 190, 255};
    // A press only clears the flag; the rest of the page is still built and closed this time,
    // which keeps the opens and closes paired.
    if (qv_hud_button(ctx, QV_BTN_LEDGER_CLOSE, "CLOSE  L", 120, 36, &light, &light_hover, &k_ink, 13))
        st->ledger.open = 0;
    layout_close_element();
    layout_close_element(); // footer
    layout_close_element(); // card
    layout_close_element(); // scrim
    ctx->ignore_modal = 0;
}
