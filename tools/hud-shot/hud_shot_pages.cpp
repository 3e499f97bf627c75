// The pages hud-shot can draw: test sheets of the HUD's widgets and page pieces. Later pages of
// the HUD add themselves to the list.
#include "hud_shot.h"

#include "lib/fmt.h"
#include "weather/hud/qv_hud_desk.h"
#include "weather/hud/qv_hud_forecast.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/hud/qv_hud_page.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_results.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_goals.h"
#include "support/shift_play.h"

#include <math.h>
#include <string.h>

// Keeps the table of pages that can be drawn, each a name with a setup function and a build
// function. A setup puts the game and the HUD state into a fixed condition and, for the desk
// pages, installs panel functions in the shared qv_hud_panels; a build then works on a frame's
// context, either declaring layout elements or just adjusting state for panels drawn elsewhere.
// Elements nest by open and close calls, so each open needs its close, even when a helper did the
// opening. The functions at the end hand out pointers into the static tables of pages, sweep
// entries and screen sizes, or null when nothing matches.
static const UIColor k_white{236, 238, 230, 255};
static const UIColor k_dim{152, 172, 184, 255};
static const UIColor k_amber{240, 200, 112, 255};
static const UIColor k_green{128, 212, 156, 255};
static const UIColor k_red{236, 120, 92, 255};
static const UIColor k_blue{120, 180, 236, 255};


// A labelled row of the sheet: caption column, then the widgets left to right.
static void row_begin(QvHudBuildContext *ctx, const char *caption)
{
    // The row stays open on return, so the caller adds its widgets and then ends it with
    // layout_close_element. Just the caption's own element is closed here.
    f32 s = ctx->ui_scale;
    UIElementDesc r{};
    r.width = qv_ui_grow();
    r.child_gap = (u16)(14 * s);
    r.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&r);
    UIElementDesc c{};
    // Short captions share one column width, which lines up the widgets of different rows; a
    // longer caption widens its own column instead of being squeezed. At scale 1 a caption
    // measuring 171.2 gets 172, and one measuring 90 gets 150.
    c.width = qv_ui_fixed(fmaxf(150 * s, ceilf(qv_hud_text_width_z(ctx, caption, 12, 700))));
    qv_ui_open(&c);
    qv_hud_text(ctx, caption, (u32)strlen(caption), 12, &k_dim, 700);
    layout_close_element();
}

// Leaves the column open for the caller to close, as row_begin does. The gap is given unscaled and
// loses its fraction in the cast: 3 at a scale of 1.15 is 3.45 and becomes 3.
static void column_begin(QvHudBuildContext *ctx, f32 gap)
{
    UIElementDesc c{};
    c.direction = LAYOUT_TOP_TO_BOTTOM;
    c.child_gap = (u16)(gap * ctx->ui_scale);
    qv_ui_open(&c);
}

// Takes the length from the terminator, so it suits literals. Strings from fmt_alloc carry their
// own length and go to qv_hud_text directly.
static void text(QvHudBuildContext *ctx, const char *t, f32 size, const UIColor *color, u16 weight)
{
    qv_hud_text(ctx, t, (u32)strlen(t), size, color, weight);
}

// Little is prepared because the sheet's helpers carry their sample values as literals instead of
// reading them from the game.
static void kit_setup(QvGame *game, QvHudState *state)
{
    game->phase = QV_PHASE_BOARD;
    state->title.shown = 0;
}

static void kit_texts(QvHudBuildContext *ctx)
{
    row_begin(ctx, "TEXT SIZES");
    static const f32 sizes[] = {11, 12.5f, 14, 16, 20, 28};
    for (f32 size : sizes) {
        column_begin(ctx, 2);
        // The label is allocated from the context's scratch memory, so nothing here frees it.
        String label = fmt_alloc(&ctx->scratch, "% px", size);
        qv_hud_text(ctx, label.value, label.len, size, &k_white, 0);
        // The 8 here and the 4 in the next call are the byte lengths of the literals and have to
        // change with the words.
        qv_hud_text(ctx, "Semibold", 8, size, &k_white, 600);
        qv_hud_text(ctx, "Bold", 4, size, &k_white, 700);
        layout_close_element();
    }
    layout_close_element();
    row_begin(ctx, "PARAGRAPH");
    UIElementDesc p{};
    // The fixed width gives the paragraph a line length to wrap at, independent of the window's
    // width.
    p.width = qv_ui_fixed(720 * ctx->ui_scale);
    qv_ui_open(&p);
    static const char para[] = "Flooding cost Willow Town 12 points. Flood marks went up on houses in Willow Town; "
                               "the river gauge peaked at 104 before the storm moved east.";
    // The two literals above join into one array, and the 1 taken off its size leaves out the
    // terminating zero.
    qv_hud_paragraph(ctx, para, sizeof para - 1, 14, &k_white, 0);
    layout_close_element();
    layout_close_element();
}

static void kit_controls(QvHudBuildContext *ctx)
{
    row_begin(ctx, "CHIPS");
    qv_hud_chip(ctx, "PAUSED", &k_amber);
    qv_hud_chip(ctx, "PASS", &k_green);
    qv_hud_chip(ctx, "MISS", &k_red);
    qv_hud_chip(ctx, "UPDATING", &k_blue);
    layout_close_element();

    // Button records are set each frame, so the fills show the fixed hover amounts.
    row_begin(ctx, "BUTTONS 0 / .5 / 1 / DOWN");
    // Both fills are shared by the four buttons, so the differences seen along the row come from
    // the hover and press amounts alone.
    UIColor base{30, 58, 76, 245}, hover{60, 150, 94, 255};
    struct Shown {
        u32 button;
        f32 hover, press;
        const char *label;
    } shown[] = {{QV_BTN_START, 0, 0, "HOVER 0"},
                 {QV_BTN_RETRY, 0.5f, 0, "HOVER 0.5"},
                 {QV_BTN_NEXT, 1, 0, "HOVER 1"},
                 {QV_BTN_CONFIRM, 1, 1, "PRESSED"}};
    // Hover and press live in one slot per button id, which is why each sample borrows a different
    // id.
    for (const Shown &b : shown) {
        // The amounts have to be stored before the button is declared, since qv_hud_button is
        // handed the id and not the amounts themselves.
        ctx->state->buttons[b.button].hover = b.hover;
        ctx->state->buttons[b.button].press = b.press;
        qv_hud_button(ctx, b.button, b.label, 150, 40, &base, &hover, &k_white, 14);
    }
    layout_close_element();

    row_begin(ctx, "STAMPS");
    UIColor approved = qv_medal_color(QV_MEDAL_APPROVED), commended = qv_medal_color(QV_MEDAL_COMMENDED);
    UIColor lost = qv_medal_color(QV_MEDAL_NOT_APPROVED);
    qv_hud_stamp(ctx, "APPROVED", &approved, 22, -8);
    qv_hud_stamp(ctx, "COMMENDED", &commended, 22, 6);
    qv_hud_stamp(ctx, "NOT APPROVED", &lost, 18, -4);
    layout_close_element();

    row_begin(ctx, "PILLS");
    f32 s = ctx->ui_scale;
    for (u32 i = 0; i < 6; i++) {
        // The nested choice gives three amber pills for 0 to 2, two faint ones for 3 and 4, and a
        // red one for 5.
        UIColor c = i < 3 ? k_amber : i < 5 ? UIColor{236, 238, 230, 90} : k_red;
        qv_hud_pill(ctx, 22 * s, 10 * s, &c);
    }
    qv_hud_pill(ctx, 14 * s, 14 * s, &k_blue);
    layout_close_element();
}

static void kit_values(QvHudBuildContext *ctx)
{
    row_begin(ctx, "METERS");
    UIColor tick1{236, 238, 230, 255};
    column_begin(ctx, 10);
    // The three meters cover a value just above its 0.6 mark, a value below it with a second mark
    // at 0.8, and a value beyond the full range. Where there is no second mark, 0 and a null
    // colour are passed.
    qv_hud_meter(ctx, 0.62f, &k_green, 240, 0.6f, &tick1, 0, nullptr);
    qv_hud_meter(ctx, 0.35f, &k_amber, 240, 0.6f, &tick1, 0.8f, &k_red);
    qv_hud_meter(ctx, 1.4f, &k_red, 240, 0.5f, &tick1, 0, nullptr); // clamped full
    layout_close_element();
    layout_close_element();

    row_begin(ctx, "CHANGE CELLS");
    // The samples step through a rise of 7, a rise of 8, a difference of just 0.3, and a pair
    // whose second value is 0. The last call is also the only one with 0 as its next-to-last
    // argument.
    qv_hud_metric_change(ctx, 0, 55, 62, 1, 1, 0);
    qv_hud_metric_change(ctx, 4, 96, 104, 0, 1, 1);
    qv_hud_metric_change(ctx, 1, 80, 80.3f, 1, 1, 0);
    qv_hud_metric_change(ctx, 2, 90, 0, 1, 0, 0);
    layout_close_element();

    row_begin(ctx, "ALERT ROWS");
    column_begin(ctx, 4);
    static const char a1[] = "River gauge above 90: flooding near.";
    static const char a2[] = "Fire in Eastwood: 3 cells burning.";
    qv_hud_alert_row(ctx, a1, sizeof a1 - 1, &k_amber);
    qv_hud_alert_row(ctx, a2, sizeof a2 - 1, &k_red);
    layout_close_element();
    layout_close_element();
}

static void kit_panel_and_legends(QvHudBuildContext *ctx)
{
    row_begin(ctx, "PANEL + BACKDROP");
    LayoutElementId panel_id = qv_hud_id("QvShotPanel");
    QvHudRect box;
    // The box is asked for before the panel is opened in this frame, so it can only come from an
    // earlier layout. When there is none yet, the backdrop is skipped and the panel is declared
    // without it.
    if (qv_hud_box(panel_id, &box)) qv_hud_panel_backdrop(nullptr, &box, 1);
    UIElementDesc panel;
    // The descriptor has no initialiser and relies on qv_hud_panel_decl to fill it; the helper
    // returns its address, so it can be opened in the same expression.
    qv_ui_open(qv_hud_panel_decl(ctx, &panel, panel_id, 300));
    text(ctx, "FORECAST", 12, &k_dim, 700);
    text(ctx, "Farms 58% at closing", 16, &k_white, 600);
    qv_hud_meter(ctx, 0.58f, &k_green, 260, 0.6f, &k_white, 0, nullptr);
    layout_close_element();
    layout_close_element();

    row_begin(ctx, "LEGEND FALLBACKS");
    // The loop below runs to 9, so the array and the bound have to change together. The index
    // picks the swatch and is also printed under it, which ties each drawing to its number.
    static const u32 colours[9] = {0x60A0F0, 0xE0C050, 0x5FB870, 0xC8C8C8, 0xE05040,
                                   0xF0B060, 0x9AD0F0, 0xB070E0, 0xF0F0F0};
    for (u32 k = 0; k < 9; k++) {
        column_begin(ctx, 3);
        QvLegendEntry e{colours[k]};
        qv_hud_legend_swatch(ctx, k, &e);
        String n = fmt_alloc(&ctx->scratch, "%", k);
        qv_hud_text(ctx, n.value, n.len, 11, &k_dim, 600);
        layout_close_element();
    }
    layout_close_element();
}

static void kit_build(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    UIElementDesc sheet{};
    sheet.id = qv_hud_id("QvShotKit");
    sheet.direction = LAYOUT_TOP_TO_BOTTOM;
    sheet.child_gap = (u16)(18 * s);
    sheet.padding = LayoutPadding{28 * s, 28 * s, 24 * s, 24 * s};
    // The sheet hangs from the layout root instead of a parent element. Its helpers run while it
    // is open, so their rows become its children and stack in the order of the calls.
    sheet.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    qv_ui_open(&sheet);
    kit_texts(ctx);
    kit_controls(ctx);
    kit_values(ctx);
    kit_panel_and_legends(ctx);
    layout_close_element();
}

// ---- paper: a page card with its pieces ----

static void paper_setup(QvGame *game, QvHudState *state)
{
    game->phase = QV_PHASE_BOARD;
    state->title.shown = 0;
}

static void paper_build(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    UIElementDesc scrim{};
    scrim.id = qv_hud_id("QvShotScrim");
    scrim.width = qv_ui_grow();
    scrim.height = qv_ui_grow();
    scrim.align_x = LAYOUT_ALIGN_X_CENTER;
    scrim.align_y = LAYOUT_ALIGN_Y_CENTER;
    scrim.background = UIColor{6, 10, 16, 150};
    scrim.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    qv_ui_open(&scrim);

    // The body scrolls alone: the card gives up its padding, gap and clipping.
    UIElementDesc card;
    qv_hud_page_card_decl(ctx, &card, qv_hud_id("QvBriefing"), 780);
    // These resets have to stand between the helper and the opening: set earlier, the helper's own
    // values would replace them, and set later, the element would already be open with the old
    // ones.
    card.padding = LayoutPadding{};
    card.child_gap = 0;
    card.clip = UIClip{};
    qv_ui_open(&card);
    UIElementDesc body;
    qv_ui_open(qv_hud_page_scroll_body_decl(ctx, &body, qv_hud_id("QvBriefingBody")));
    UIColor ink{52, 46, 40, 255};
    UIColor red = qv_medal_color(QV_MEDAL_NOT_APPROVED);
    qv_hud_stamp(ctx, "SHIFT BRIEFING", &red, 20, -3);
    qv_hud_labelled_block(ctx, "TO:", "Duty forecaster, Willow County office");
    QvCaseFile info;
    // The title comes from the case file of the current scenario, so the page changes with the
    // scenario while the stamp and the addressee stay the same.
    qv_case_file_info(&info, ctx->game->scenario);
    qv_hud_labelled_block(ctx, "RE:", info.title);
    String duration = qv_format_tick_clock(ctx->game->world.shift_ticks, &ctx->scratch);
    String line = fmt_alloc(&ctx->scratch, "% of weather, % IP", duration, ctx->game->world.ip_budget);
    // Just the character pointer is passed on here, without the length, unlike the paragraphs
    // below.
    qv_hud_labelled_block(ctx, "DURATION:", line.value);
    qv_hud_rule(ctx);
    // The second bound keeps the loop inside the goals array even if the count were larger than
    // its capacity. With no goals the two rules simply follow each other.
    for (u32 i = 0; i < ctx->game->world.goal_count && i < QV_MAX_GOALS; i++) {
        String rule = qv_goal_rule_text(ctx->game->scenario, &ctx->game->world.goals[i], &ctx->scratch);
        qv_hud_paragraph(ctx, rule.value, rule.len, 14, &ink, 0);
    }
    qv_hud_rule(ctx);
    qv_hud_medal_ladder(ctx, ctx->game->scenario, QV_MEDAL_COMMENDED);
    layout_close_element();

    // The footer opens after the body has closed, which makes it the body's sibling in the card.
    // Inside the body, the buttons would scroll away with the text.
    UIElementDesc footer;
    qv_ui_open(qv_hud_page_footer_decl(ctx, &footer, qv_hud_id("QvBriefingFooter")));
    UIElementDesc buttons{};
    buttons.width = qv_ui_grow();
    buttons.child_gap = (u16)(10 * s);
    buttons.align_x = LAYOUT_ALIGN_X_RIGHT;
    qv_ui_open(&buttons);
    UIColor paper_base{226, 216, 190, 255}, paper_hover{214, 202, 172, 255}, green{46, 132, 80, 255};
    UIColor start_hover{60, 150, 94, 255}, light{245, 238, 218, 255};
    qv_hud_button(ctx, QV_BTN_BACK, "BACK", 0, 40, &paper_base, &paper_hover, &ink, 14);
    qv_hud_button(ctx, QV_BTN_START, "BEGIN SHIFT", 0, 40, &green, &start_hover, &light, 14);
    layout_close_element();
    layout_close_element();
    layout_close_element(); // card
    layout_close_element(); // scrim
    // The ring is tied to the button by its id, so it needs no position from this function and can
    // be declared after the whole card is closed.
    qv_hud_focus_ring(ctx, qv_hud_button_id(QV_BTN_START));
}

// ---- tools: the bottom row and the tool hint of a running shift ----

// Rain Release pinned on Cloud A in the revised state, with 1 IP left (the card unaffordable).
static void tools_setup(QvGame *game, QvHudState *state)
{
    game->phase = QV_PHASE_RUNNING;
    game->paused = 1;
    state->last_phase = QV_PHASE_RUNNING; // no phase change to reset the pin
    state->desk.more_view = 1;
    // A reference, so the new position lands in the world's own cloud and the order below can name
    // that cloud by its id instead of its slot.
    QvCloud &a = game->world.clouds[0];
    a.x = 9;
    a.y = 5;
    game->preview_active = QV_TOOL_RAIN;
    QvOrder o{QV_ORDER_RAIN, a.id, 0, 0, 0, 0};
    qv_hud_pin_order(state, game, &o);
    // Set after the pin, so that whatever pinning does to the confirm state cannot undo it.
    state->orders.confirm.state = QV_CONFIRM_REVISED;
    // Called for its effect on the world's stored readings, which the next line copies; it has to
    // come first or the copy would hold older figures.
    qv_goal_readings(&game->world);
    state->orders.confirm.revised = game->world.readings;
    // The revised readings are a separate copy, so raising the moisture here leaves the world's
    // own reading alone and the two differ by exactly 6.
    state->orders.confirm.revised.farm_moisture += 6;
    state->orders.confirm.revised_peak = 104;
    game->world.ip = 1;
}

static void tools_build(QvHudBuildContext *ctx)
{
    UIElementDesc host{};
    host.id = qv_hud_id("QvShotBudget");
    host.width = qv_ui_fixed(640 * ctx->ui_scale);
    host.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    host.floating.attach_element = 6; // its top-right corner (column 2, row 0)
    host.floating.attach_parent = 6;  // on the screen's
    // Measured from the top-right corner, a negative x moves the box left, in from the edge, and a
    // positive y moves it down. At a scale of 1.5 that is 18 left and 15 down.
    host.floating_offset[0] = -12 * ctx->ui_scale;
    host.floating_offset[1] = 10 * ctx->ui_scale;
    host.align_x = LAYOUT_ALIGN_X_RIGHT; // the budget keeps to its box, at the bar's right end
    qv_ui_open(&host);
    qv_hud_budget(ctx);
    layout_close_element();
}

// ---- results: the review of a shift played to its close ----

// Case file 1 is played with its solution, any other without orders; the review replays are
// finished before the first frame, so the page shows its verdicts.
static void results_setup(QvGame *game, QvHudState *state)
{
    if (game->scenario == 1) shift_play_solution(game);
    else shift_play_without_orders(game);
    // This has to follow the play above, because the review it finishes belongs to the shift that
    // was just played.
    shift_finish_review(game);
    state->title.shown = 0;
}

// The guided first shift approved with three Rain Releases: the review with its order table and
// the evidence of each order, the longest page the game shows.
static void results_first_setup(QvGame *game, QvHudState *state)
{
    shift_play_first_shift(game);
    shift_finish_review(game);
    state->title.shown = 0;
}

// Serves both results pages: their setups decide which shift is shown, and the readings are taken
// again from the world on each build.
static void results_build(QvHudBuildContext *ctx)
{
    QvWorldReadings r;
    qv_world_readings(&r, &ctx->game->world);
    qv_hud_results(ctx, r);
}

// ---- sliders: the four sound rows of the settings page ----

static void sliders_setup(QvGame *game, QvHudState *state)
{
    game->phase = QV_PHASE_BOARD;
    state->title.shown = 0;
    // Distinct levels, and the music row focused from the keyboard.
    static const f32 levels[4] = {100, 70, 45, 0};
    // Levels are held as percentages; sliders_build multiplies them by 0.01, so 70 reaches the
    // panel as 0.7. The set includes both ends of the scale, 100 and 0.
    for (u32 r = 0; r < 4; r++) state->settings.sliders[r].slider.value = levels[r];
    state->settings.volumes_loaded = 1;
    state->settings.focus_shown = 1;
    // The index counts from 0, so 1 is the row labelled Music in sliders_build.
    state->settings.focus = 1;
}

static void sliders_build(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.id = qv_hud_id("QvShotSliders");
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    d.child_gap = (u16)(8 * s);
    d.padding = LayoutPadding{28 * s, 28 * s, 24 * s, 24 * s};
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    qv_ui_open(&d);
    // A label's position is also its slider's index, so reordering the labels would put names on
    // the wrong levels.
    static const char *labels[4] = {"Master", "Music", "Ambience", "Effects"};
    for (u32 r = 0; r < 4; r++)
        qv_audio_settings_panel(ctx, r, labels[r], ctx->state->settings.sliders[r].slider.value * 0.01f);
    layout_close_element();
}

// ---- shift and lost: the in-shift desk ----

// The forecast panel's place in the right column, empty (the free view and the card area are
// measured against it).
static void forecast_stand_in(QvHudBuildContext *ctx)
{
    UIElementDesc d;
    qv_hud_panel_decl(ctx, &d, qv_hud_id("QvForecast"), 252);
    // The height replaces what the helper set, so it has to be written after the helper and before
    // the element opens.
    d.height = qv_ui_fixed(300 * ctx->ui_scale);
    qv_ui_open(&d);
    // Marked while the panel's element is still open, between its opening and its close.
    qv_hud_mark_panel(ctx, QV_PANEL_FORECAST);
    text(ctx, "FORECAST", 12, &k_dim, 700);
    layout_close_element();
}

// The common start of the shift, lost and forecast pages. It leaves the shift running at speed 2,
// and the setups that need a still picture pause it afterwards.
static void desk_setup(QvGame *game, QvHudState *state)
{
    qv_hud_play_panels(&qv_hud_panels);
    qv_hud_desk_panels(&qv_hud_panels);
    qv_hud_panels.forecast = forecast_stand_in;
    game->phase = QV_PHASE_RUNNING;
    game->paused = 0;
    game->speed = 2;
    QvWorld &w = game->world;
    w.tick = 900;
    w.gauge = 104;
    // The peak is raised along with the gauge, since the highest level so far cannot lie below the
    // present one.
    w.peak_gauge = 104;
    state->coach.step = QV_COACH_STEP_NONE;
}

static void shift_setup(QvGame *game, QvHudState *state)
{
    desk_setup(game, state);
    qv_hud_post_toast_cstr(state, "Rain Release filed on Cloud A. Its effect is measured in 30 s.", 0, "FILED");
}

// Full HD shows the brief desk, smaller screens the MORE view (from the second frame on).
static void shift_build(QvHudBuildContext *ctx) { ctx->state->desk.more_view = ctx->frame->height < 1000 ? 1 : 0; }

static void lost_setup(QvGame *game, QvHudState *state)
{
    desk_setup(game, state);
    game->paused = 1;
    game->world.town_health = 70;
    // Cleared first, so that the town goal is the only kind marked as failed. Each goal owns the
    // bit of its index: a town goal at index 2 sets 1 << 2, which is 4. Without a town goal the
    // bits stay 0.
    game->world.stats.goal_fail_bits = 0;
    for (u32 i = 0; i < game->world.goal_count && i < QV_MAX_GOALS; i++)
        if (game->world.goals[i].kind == QV_GOAL_TOWN) game->world.stats.goal_fail_bits |= 1u << i;
    state->lost.noted = 1;
    state->lost.open = 1;
}

// Declares nothing. The pages that use it get their picture from the state and the panel functions
// their setups installed.
static void lost_build(QvHudBuildContext *ctx) { (void)ctx; }

// The lost card while an order's result banner stands at the top of the view.
static void lost_result_setup(QvGame *game, QvHudState *state)
{
    lost_setup(game, state);
    qv_hud_panels.order_result = qv_hud_order_result;
    // Overwrites receipt 0 and makes it the only one, with a peak of 104 without the order and 97
    // measured, so the banner has a finished result to report.
    shot_measured_gust(game);
}

// ---- forecast: the forecast panel ----

// A running shift, paused, with the real forecast panel; the projections finish in the first
// frame.
static void forecast_desk(QvGame *game, QvHudState *state)
{
    desk_setup(game, state);
    qv_hud_forecast_panels(&qv_hud_panels);
    game->paused = 1;
    state->last_phase = QV_PHASE_RUNNING; // no phase change to reset the pin
    game->budget_override = 100000;
    // Replaces the 104 that desk_setup gave both the gauge and its peak, so these two lines also
    // depend on running after it.
    game->world.gauge = 80;
    game->world.peak_gauge = 80;
    state->desk.more_view = 1;
}

// Rain pinned on the first cloud: compare mode once the pair is shown.
static void forecast_setup(QvGame *game, QvHudState *state)
{
    forecast_desk(game, state);
    for (const QvCloud &c : game->world.clouds)
        if (c.active) {
            // The order takes the cloud's id, not its place in the array. The loop stops after
            // this first active cloud; if none is active, nothing is pinned and no preview is set.
            QvOrder o{QV_ORDER_RAIN, c.id, 0, 0, 0, 0};
            game->preview_active = QV_TOOL_RAIN;
            qv_hud_pin_order(state, game, &o);
            break;
        }
}

// The default body: no order, the 30-second warnings of the forecast with none, and map marks.
static void forecast_warnings_setup(QvGame *game, QvHudState *state) { forecast_desk(game, state); }

static void forecast_warnings_build(QvHudBuildContext *ctx)
{
    // Both marks are written again on each build, so values computed between frames do not replace
    // them for good. The hazards wait for a complete projection, and the legend mask needs a
    // scene, which may be null.
    QvGame *g = ctx->game;
    // Drawn over the real projection so every line shows; the next frame's panel reads them.
    if (g->near.complete) g->near.hazards = 0x1 | 0x4 | 0x10;
    if (ctx->frame->scene) ctx->frame->scene->overlay_legend_mask = 0x1 | 0x4 | 0x20 | 0x100;
}

// The order here is the order of shot_page_at and of the names in messages. Names have to be
// unique, because the search returns the first match and a later duplicate would never be found.
static const ShotPage k_pages[] = {
    {"kit", kit_setup, kit_build},
    {"paper", paper_setup, paper_build},
    {"results", results_setup, results_build},
    {"results_first", results_first_setup, results_build},
    {"sliders", sliders_setup, sliders_build},
    {"tools", tools_setup, tools_build},
    {"shift", shift_setup, shift_build},
    {"lost", lost_setup, lost_build},
    {"lost_result", lost_result_setup, lost_build},
    {"forecast", forecast_setup, lost_build},
    {"forecast_warnings", forecast_warnings_setup, forecast_warnings_build},
    {"title", shot_title_setup, shot_front_build},
    {"title_damaged", shot_title_damaged_setup, shot_front_build},
    {"board", shot_board_setup, shot_front_build},
    {"board_career", shot_board_career_setup, shot_front_build},
    {"board_locked", shot_board_locked_setup, shot_board_locked_build},
    {"briefing", shot_briefing_setup, shot_front_build},
    {"ledger", shot_ledger_setup, shot_front_build},
    {"ledger_empty", shot_ledger_empty_setup, shot_front_build},
    {"settings", shot_settings_setup, shot_settings_build},
    {"view", shot_view_setup, shot_view_build},
    {"details", shot_details_setup, shot_details_build},
    {"coach", shot_coach_setup, shot_coach_build},
    {"coach_experiment", shot_coach_experiment_setup, shot_coach_build},
    {"coach_banner", shot_coach_banner_setup, shot_coach_banner_build},
    {"coach_under", shot_coach_under_setup, shot_coach_build},
};

// Entries refer to pages by name, so a page renamed in k_pages has to be renamed here too. One
// page may appear several times with a different number or coach step; coach_banner and
// coach_under are listed only with a step.
static const ShotSweepEntry k_sweep[] = {
    {"kit", 1, QV_COACH_STEP_NONE},
    {"paper", 1, QV_COACH_STEP_NONE},
    {"results", 0, QV_COACH_STEP_NONE},
    {"results", 1, QV_COACH_STEP_NONE},
    {"results_first", 0, QV_COACH_STEP_NONE},
    {"sliders", 1, QV_COACH_STEP_NONE},
    {"tools", 1, QV_COACH_STEP_NONE},
    {"shift", 1, QV_COACH_STEP_NONE},
    {"lost", 1, QV_COACH_STEP_NONE},
    {"lost_result", 1, QV_COACH_STEP_NONE},
    {"forecast", 1, QV_COACH_STEP_NONE},
    {"forecast_warnings", 1, QV_COACH_STEP_NONE},
    {"title", 1, QV_COACH_STEP_NONE},
    {"title_damaged", 1, QV_COACH_STEP_NONE},
    {"board", 1, QV_COACH_STEP_NONE},
    {"board_career", 1, QV_COACH_STEP_NONE},
    {"board_locked", 1, QV_COACH_STEP_NONE},
    {"briefing", 0, QV_COACH_STEP_NONE},
    {"briefing", 4, QV_COACH_STEP_NONE},
    {"ledger", 1, QV_COACH_STEP_NONE},
    {"ledger_empty", 1, QV_COACH_STEP_NONE},
    {"settings", 1, QV_COACH_STEP_NONE},
    {"view", 1, QV_COACH_STEP_NONE},
    {"details", 1, QV_COACH_STEP_NONE},
    {"coach", 0, QV_COACH_STEP_NONE},
    {"coach_experiment", 0, QV_COACH_STEP_NONE},
    {"coach", 0, QV_COACH_STEP_WELCOME},
    {"coach", 0, QV_COACH_STEP_GRAB_WIND},
    {"coach", 0, QV_COACH_STEP_AIM_GUST},
    {"coach", 0, QV_COACH_STEP_WATCH_CLOUD_A},
    {"coach", 0, QV_COACH_STEP_TAKE_RAIN},
    {"coach", 0, QV_COACH_STEP_CLICK_CLOUD_A},
    {"coach", 0, QV_COACH_STEP_CHECK_RAIN},
    {"coach", 0, QV_COACH_STEP_FULL_DESK},
    {"coach", 0, QV_COACH_STEP_STORM_DUE},
    {"coach", 0, QV_COACH_STEP_EXPERIMENT},
    {"coach", 0, QV_COACH_STEP_CHANCE},
    {"coach_banner", 0, QV_COACH_STEP_GRAB_WIND},
    {"coach_banner", 0, QV_COACH_STEP_WATCH_CLOUD_A},
    {"coach_banner", 0, QV_COACH_STEP_TAKE_RAIN},
    {"coach_banner", 0, QV_COACH_STEP_EXPERIMENT},
    {"coach_banner", 0, QV_COACH_STEP_CHANCE},
    {"coach_under", 0, QV_COACH_STEP_WELCOME},
    {"coach_under", 0, QV_COACH_STEP_TAKE_RAIN},
    {"coach_under", 0, QV_COACH_STEP_CLICK_CLOUD_A},
    {"coach_under", 0, QV_COACH_STEP_CHECK_RAIN},
    {"coach_under", 0, QV_COACH_STEP_EXPERIMENT},
};

// Computed from the array itself, so adding an entry needs no second edit.
u32 shot_sweep_count(void) { return (u32)(sizeof k_sweep / sizeof *k_sweep); }

// An index at or past the count gives null instead of reading beyond the table. The pointer refers
// to static data: it stays valid and is not the caller's to free.
const ShotSweepEntry *shot_sweep_at(u32 i) { return i < shot_sweep_count() ? &k_sweep[i] : nullptr; }

// 960 x 540 shows the same desk at 100 %, 115 % and 130 %; 1024 x 768 and the portrait minimum at
// 130 % take the largest scale their width allows.
static const ShotSize k_sizes[] = {
    {1280, 720, 1}, {1280, 720, 3}, {1920, 1080, 1}, {1920, 1080, 3}, {960, 540, 3},
    {1024, 768, 3}, {1080, 1920, 1}, {1080, 1920, 3}, {960, 1280, 3},
};

u32 shot_size_count(void) { return (u32)(sizeof k_sizes / sizeof *k_sizes); }

// Follows the same rule as shot_sweep_at: with nine sizes, 8 is the last valid index and 9 gives
// null.
const ShotSize *shot_size_at(u32 i) { return i < shot_size_count() ? &k_sizes[i] : nullptr; }

const ShotPage *shot_find_page(const char *name)
{
    // The comparison is exact and case-sensitive, so "Kit" does not find "kit". The name itself
    // must not be null, since strcmp reads it.
    for (const ShotPage &p : k_pages)
        if (!strcmp(p.name, name)) return &p;
    // An unknown name ends here, and the caller has to check for null before using the page.
    return nullptr;
}

u32 shot_page_count(void) { return (u32)(sizeof k_pages / sizeof *k_pages); }

const ShotPage *shot_page_at(u32 i) { return i < shot_page_count() ? &k_pages[i] : nullptr; }

// The page names for messages, from the table.
const char *shot_page_names(void)
{
    // Filled on the first call and returned as the same pointer afterwards; the first byte doubles
    // as the sign that it is built. The 26 names and their separators take 271 characters, and a
    // list too long for the buffer would be cut off at its end.
    static char names[448];
    if (!names[0]) {
        for (const ShotPage &p : k_pages) {
            // The last argument of strncat limits the characters added and does not count the
            // terminator, hence the 1 taken off. After "kit" the room is 448 - 3 - 1 = 444. It is
            // worked out again for the name, because the separator has used two more.
            if (names[0]) strncat(names, ", ", sizeof names - strlen(names) - 1);
            strncat(names, p.name, sizeof names - strlen(names) - 1);
        }
    }
    return names;
}
