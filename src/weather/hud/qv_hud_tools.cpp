// The in-shift pieces of the order flow: the tool hint under the columns, the tool tray and the
// IP budget of the top bar.
#include "weather/hud/qv_hud_play.h"

#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_desk.h"
#include "weather/hud/qv_hud_forecast.h"
#include "weather/hud/qv_hud_front.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/hud/qv_hud_results.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_query.h"

#include <math.h>
#include <string.h>

// Declares the aiming hint, the three tool cards and the intervention-point budget of a running
// shift, rebuilding them from the game state at each call and acting on clicks as the elements are
// declared. A card's click goes to qv_hud_select_tool; the tool then in hand, read from
// preview_active, makes the hint appear. Once the aim is pinned and a forecast is requested, the
// hint offers cancel and confirm, and the budget shows what the pending and queued orders would
// leave. Elements nest by call order, so an open and its close must stay paired. The last two
// functions hand out the panels as function pointers.
static const UIColor k_gold{240, 200, 112, 255};
static const UIColor k_orange{236, 152, 92, 255};
// Near white despite its name: it is the main text colour on these dark panels.
static const UIColor k_ink{236, 238, 230, 255};
static const UIColor k_muted{176, 194, 202, 255};
static const UIColor k_grey{152, 172, 184, 255};
static const UIColor k_quiet{30, 58, 76, 245};
static const UIColor k_quiet_hover{48, 76, 92, 255};

// Gaps are stored as u16, so the fraction is dropped: 4 at a scale of 1.15 is 4.6 and becomes 4.
// The value must not be negative.
static u16 gap(f32 v) { return (u16)v; }

// ---- the tool hint ----

static const char *hint_text(const QvHudState *s, const QvGame *g, Allocator *a)
{
    // The tests run from the most urgent message to the least: an aim outside the county, a pinned
    // preview with a worse verdict, a pinned preview, then the prompt for the next step of the
    // tool in hand. The first that applies returns, so moving one changes which message wins.
    u32 tool = g->preview_active;
    if (const char *outside = qv_order_aim_outside_county(s)) return outside;
    QvAimVerdict v;
    if (s->orders.pinned && qv_aim_verdict(s, g, &v) && qv_aim_verdict_worse(&v)) {
        // The order bar still offers to send it, but says what its forecast calls worse.
        StringBuilder sb;
        sb_create(&sb, 160, a);
        sb_append_cstr(&sb, tool == QV_TOOL_WIND ? "Gust held as a preview. " : "Previewing. ");
        qv_aim_append_worse(&sb, &v);
        sb_append_cstr(&sb, tool == QV_TOOL_WIND ? ": click the cloud again to aim another way, or confirm to send it anyway."
                                                 : ": Esc puts it down, or confirm to send it anyway.");
        // The caller takes strlen of this, so it must be zero-terminated, and it is good for as
        // long as the memory of a, not of the local builder.
        return sb.data;
    }
    // Also reached when a pinned aim has no verdict yet, so the neutral wording covers both no
    // verdict and one that is not worse.
    if (s->orders.pinned)
        return tool == QV_TOOL_WIND ? "Gust held as a preview. Check the new course, then confirm (or click it again)."
                                    : "Previewing. Compare the forecast columns, then confirm (or click it again).";
    switch (tool) {
    case QV_TOOL_RAIN:
        return g->preview_details.aim_target ? "Click to pin this cloud's preview. Nothing is spent yet."
                                             : "Point at a cloud to preview its rain.";
    // A gust needs a cloud and then a direction, by two clicks or by one drag. While a second
    // click is awaited the click wording wins, even with a centre set; a centre without that wait
    // gives the drag wording.
    case QV_TOOL_WIND:
        if (s->orders.wind_await_direction) return "Click where the wind should blow to preview it.";
        if (g->preview_details.wind_centre) return "Release where the wind should blow to preview it.";
        return "Click a cloud, then click where the wind should blow (or drag there).";
    case QV_TOOL_SUN:
        return g->preview_details.aim_target ? "Click to pin the lens here. Nothing is spent yet." : "Point at the county to aim.";
    default: return "";
    }
}

// The long rules text, shown under the hint while the guide is not running. An unknown tool gives
// an empty string rather than null, because the caller measures the result with strlen.
static const char *tool_description(u32 tool)
{
    switch (tool) {
    case QV_TOOL_RAIN:
        return "Rain Release (2 IP): the cloud rains much harder for 30 s. Soaked ground sheds the extra water toward the "
               "gauge.";
    case QV_TOOL_WIND:
        return "Gust (1 IP): pushes clouds inside the circle for 20 s and bends fire spread. It moves water; it does not "
               "remove it.";
    case QV_TOOL_SUN:
        return "Sunshine (1 IP): for 25 s, burns off the water of any cloud over the lens and dries the ground under it. It "
               "cannot lower the gauge directly, and heat feeds fires.";
    default: return "";
    }
}

// Fills the right end of the hint row for a pinned aim with a requested forecast. Cancel is
// declared before the cost check, so an order that cannot be afforded can still be put down.
static void hint_buttons(QvHudBuildContext *ctx)
{
    QvHudState *s = ctx->state;
    QvGame *g = ctx->game;
    i32 cost = qv_tool_cost((i32)g->preview_active);
    if (qv_hud_button(ctx, QV_BTN_CANCEL, "CANCEL  Esc", 0, 32, &k_quiet, &k_quiet_hover, &k_muted, 13)) {
        qv_hud_cancel_aim(s, g);
        qv_hud_post_toast_cstr(s, "Preview discarded. Nothing was spent.", 0, "NOTED");
        // The aim has just been put down, so the code below must not go on to offer its pending
        // order for confirmation.
        return;
    }
    if (qv_ip_left(g) < cost) {
        // Nothing to confirm: the order could not be filed.
        UIColor red{228, 92, 80, 255};
        qv_hud_chip(ctx, "CANNOT AFFORD", &red);
        return;
    }
    // The cost is offered for confirmation only when the forecast on hand was made for this very
    // order and no re-check is under way; otherwise the button turns grey and says what it waits
    // for.
    bool shown = qv_forecast_matches(g, &g->pending_order, 0) && s->orders.confirm.state != QV_CONFIRM_WAITING;
    // With a cost of 2 the label reads "CONFIRM · 2 IP  Enter", or "CONFIRM · 2 IP" when another
    // button claimed Enter in the previous build.
    String label;
    // One label names Enter at a time: another button that does (the guide's) has the key.
    const char *key = s->enter.claim_prev ? "" : "  Enter";
    if (shown)
        label = fmt_alloc(&ctx->scratch, s->orders.confirm.state == QV_CONFIRM_REVISED ? "CONFIRM REVISED \xC2\xB7 % IP%"
                                                                                 : "CONFIRM \xC2\xB7 % IP%",
                          cost, key);
    else
        label = fmt_alloc(&ctx->scratch, s->orders.confirm.state == QV_CONFIRM_WAITING ? "RE-CHECKING THE FORECAST..."
                                                                                 : "FORECAST UPDATING...");
    UIColor fill{46, 120, 74, 255}, hover{60, 150, 94, 255};
    // Both looks share one button id, so the button stays the same element when the forecast
    // arrives and its colours change.
    bool clicked = shown ? qv_hud_button(ctx, QV_BTN_CONFIRM, label.value, 0, 32, &fill, &hover, &k_ink, 14)
                         : qv_hud_button(ctx, QV_BTN_CONFIRM, label.value, 0, 32, &k_quiet, &k_quiet_hover, &k_muted, 14);
    // A click on the grey button gets here too, so what an early confirmation does is decided in
    // qv_hud_confirm_order, not by the look of the button.
    if (clicked) qv_hud_confirm_order(s, g);
}

// Builds nothing without a tool in hand or outside the running phase. The outer full-width element
// is there to centre the panel, which itself shrinks to its content.
void qv_hud_tool_hint(QvHudBuildContext *ctx)
{
    QvHudState *s = ctx->state;
    QvGame *g = ctx->game;
    if (!g->preview_active || g->phase != QV_PHASE_RUNNING) return;
    f32 sc = ctx->ui_scale;
    UIElementDesc wrap{};
    wrap.width = qv_ui_grow();
    wrap.pointer_mode = 1;
    wrap.align_x = LAYOUT_ALIGN_X_CENTER;
    qv_ui_open(&wrap);
    bool revised = s->orders.confirm.state == QV_CONFIRM_REVISED;
    UIElementDesc d{};
    // The toast looks this id up to rest above the hint; under another id the toast would no
    // longer make room for it.
    d.id = qv_hud_id("QvToolHint");
    // The panel may grow to the window less 40 scaled pixels, but that limit does not fall below
    // 300. At scale 1 a window of 1280 allows 1240, while one of 320 gives 280 and so 300.
    d.width = UISizingAxis{0, fmaxf((f32)ctx->frame->width - 40 * sc, 300 * sc), LAYOUT_SIZING_FIT};
    d.padding = LayoutPadding{16 * sc, 16 * sc, 8 * sc, 8 * sc};
    d.child_gap = gap(4 * sc);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    d.background = UIColor{14, 30, 44, 240};
    d.corner_radius = qv_ui_radius(8 * sc);
    d.border_color = revised ? k_orange : k_gold;
    d.border_width = qv_ui_border(revised ? 2.0f : 1.0f);
    qv_ui_open(&d);
    qv_hud_mark_panel(ctx, QV_PANEL_TOOL_HINT);

    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.child_gap = gap(10 * sc);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    qv_hud_tool_icon(ctx, (i32)g->preview_active, 22, &k_gold);
    qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "% \xC2\xB7 % IP", qv_tool_name((i32)g->preview_active), qv_tool_cost((i32)g->preview_active)),
         14, &k_gold, 700);
    UIElementDesc para{};
    // The hint text takes the spare width of the row between these limits and wraps inside them,
    // which leaves room for the buttons.
    para.width = UISizingAxis{200 * sc, 400 * sc, LAYOUT_SIZING_GROW};
    qv_ui_open(&para);
    const char *hint = hint_text(s, g, &ctx->scratch);
    qv_hud_paragraph(ctx, hint, (u32)strlen(hint), 14, &k_ink, 0);
    layout_close_element();
    // The buttons need both a pin and a requested forecast. Until then the row says how to put the
    // tool down, and a compact layout drops that reminder to save width.
    if (s->orders.pinned && g->forecast_requested) hint_buttons(ctx);
    else if (!ctx->compact) qv_hud_text_z(ctx, "Esc / right-click: put down", 12, &k_muted, 0);
    layout_close_element();

    // A revised forecast alone colours the border; this box also needs the pin, since it asks the
    // player to confirm the pinned order again.
    if (revised && s->orders.pinned) {
        UIElementDesc r{};
        r.id = qv_hud_id("QvRevised");
        r.width = qv_ui_grow();
        r.padding = LayoutPadding{8 * sc, 8 * sc, 4 * sc, 4 * sc};
        r.child_gap = gap(8 * sc);
        r.align_y = LAYOUT_ALIGN_Y_CENTER;
        r.background = UIColor{236, 152, 92, 36};
        r.corner_radius = qv_ui_radius(6 * sc);
        qv_ui_open(&r);
        qv_hud_chip(ctx, "FORECAST REVISED", &k_orange);
        UIElementDesc box{};
        box.width = qv_ui_grow();
        qv_ui_open(&box);
        String note = fmt_alloc(&ctx->scratch, "With this order, in 30 s: %. Nothing filed yet: confirm again (Enter) to file it.",
                                qv_forecast_revision_text(ctx));
        qv_hud_paragraph(ctx, note.value, note.len, 13, &k_ink, 600);
        layout_close_element();
        layout_close_element();
    }
    // The guide explains the tools in its own steps, so the long description is held back while it
    // runs.
    if (!qv_coach_running(s)) {
        const char *desc = tool_description(g->preview_active);
        qv_hud_paragraph(ctx, desc, (u32)strlen(desc), 13, &k_muted, 0);
    }
    layout_close_element();
    layout_close_element();
}

// ---- the tool tray ----

void qv_hud_tool_icon(QvHudBuildContext *ctx, i32 tool, f32 size, const UIColor *k)
{
    // Tool numbers start at 1 and icon indexes at 0, so tool 1 uses icon 0. The test keeps a 0
    // from wrapping to a huge unsigned index. When no icon is drawn, the shapes below stand in for
    // it.
    if (tool >= 1 && qv_hud_icon(ctx, (u32)(tool - 1), size)) return;
    // The size comes in unscaled and is scaled here, so a caller that passes a scaled size would
    // have the scale applied twice.
    f32 g = size * ctx->ui_scale;
    UIElementDesc frame{};
    frame.width = qv_ui_fixed(g);
    frame.height = qv_ui_fixed(g);
    frame.direction = LAYOUT_TOP_TO_BOTTOM;
    frame.child_gap = gap(0.12f * g);
    frame.align_y = LAYOUT_ALIGN_Y_CENTER;
    // The wind's bars have different lengths and must share a left edge for the middle one's
    // indent to show; the other glyphs are symmetric.
    frame.align_x = tool == QV_TOOL_WIND ? LAYOUT_ALIGN_X_LEFT : LAYOUT_ALIGN_X_CENTER;
    qv_ui_open(&frame);
    if (tool == QV_TOOL_RAIN) {
        qv_hud_pill(ctx, 0.82f * g, 0.42f * g, k);
        // Three drops of 0.1 with two gaps of 0.14 span 0.58 of the icon, which keeps them under
        // the 0.82 wide cloud.
        UIElementDesc drops{};
        drops.child_gap = gap(0.14f * g);
        qv_ui_open(&drops);
        qv_hud_pill(ctx, 0.1f * g, 0.22f * g, k);
        qv_hud_pill(ctx, 0.1f * g, 0.3f * g, k);
        qv_hud_pill(ctx, 0.1f * g, 0.22f * g, k);
        layout_close_element();
    } else if (tool == QV_TOOL_WIND) {
        qv_hud_pill(ctx, 0.7f * g, 0.12f * g, k);
        UIElementDesc in{};
        // The indent of 0.12 and the bar of 0.88 together reach exactly the full width of the
        // icon.
        in.padding.left = 0.12f * g;
        qv_ui_open(&in);
        qv_hud_pill(ctx, 0.88f * g, 0.12f * g, k);
        layout_close_element();
        qv_hud_pill(ctx, 0.5f * g, 0.12f * g, k);
    } else if (tool == QV_TOOL_SUN) {
        UIElementDesc ring{};
        ring.width = qv_ui_fixed(0.9f * g);
        ring.height = qv_ui_fixed(0.9f * g);
        // A radius of half the side makes the square a ring. Its 0.08 border leaves 0.74 inside,
        // so the 0.48 disc has 0.13 clear around it.
        ring.corner_radius = qv_ui_radius(0.45f * g);
        ring.border_color = *k;
        ring.border_width = qv_ui_border(0.08f * g);
        ring.align_x = LAYOUT_ALIGN_X_CENTER;
        ring.align_y = LAYOUT_ALIGN_Y_CENTER;
        qv_ui_open(&ring);
        qv_hud_pill(ctx, 0.48f * g, 0.48f * g, k);
        layout_close_element();
    }
    layout_close_element();
}

// Decides which cards the guide holds back; a dimmed card ignores clicks as well as fading. At
// stage 0 wind alone is open, at stages 1 to 3 sunshine alone is closed, and from 4 on nothing is
// dimmed. The tool in hand is exempt at every stage, so its card does not fade while it is in use.
static bool card_dimmed(const QvHudState *s, i32 tool, bool in_hand)
{
    u32 k = qv_coach_desk_stage(s);
    if (in_hand || k >= 4) return false;
    if (k == 0) return tool != QV_TOOL_WIND;
    return tool == QV_TOOL_SUN;
}

// The short text of a full-size card. Unlike tool_description, an unknown tool falls through to
// the sunshine text.
static const char *card_description(i32 tool)
{
    switch (tool) {
    case QV_TOOL_RAIN: return "A cloud rains hard for 30 s from the water it carries.";
    case QV_TOOL_WIND: return "A 20 s gust that pushes clouds.";
    default: return "Dries ground and burns off cloud water, 25 s.";
    }
}

// Declares one card and handles its click. The key string is drawn on the badge and nothing more:
// no key press is read here. A card can be brief, compact or full, and its padding, icon and text
// follow from that.
void qv_hud_tool_card(QvHudBuildContext *ctx, u32 button, i32 tool, const char *name, const char *key,
                      const UIColor *tool_color)
{
    QvHudState *s = ctx->state;
    QvGame *g = ctx->game;
    f32 sc = ctx->ui_scale;
    bool brief = ctx->more_off, in_hand = (i32)g->preview_active == tool;
    i32 cost = qv_tool_cost(tool);
    bool affordable = qv_ip_left(g) >= cost, dimmed = card_dimmed(s, tool, in_hand);
    // The tool number goes into the hash so the three cards fade independently. The 9 is the
    // length of the literal and must change with it.
    LayoutElementId dim_id = layout_hash_string(LayoutString{0, 9, "QvToolDim"}, (u32)tool, 0x9E3779B9u);
    f32 d = ui_animate(ctx->frame->ui, &dim_id, dimmed ? 1.0f : 0.0f);
    // An index past the button array falls back to an existing record, so nothing is read or
    // written outside the array.
    UIButtonState *record = &s->buttons[button < QV_HUD_BUTTON_COUNT ? button : QV_BTN_NEW_CONDITIONS];
    // Taken before ui_button_state updates the record further down, so colour and lift follow the
    // hover value of the previous update.
    f32 h = record->hover;

    UIElementDesc c{};
    c.id = qv_hud_button_id(button);
    c.background = in_hand ? UIColor{52, 74, 70, 250} : qv_hud_button_fill(&k_quiet, &k_quiet_hover, h);
    if (in_hand) {
        c.border_color = *tool_color;
        c.border_width = qv_ui_border(2.5f * sc);
    } else {
        UIColor base{62, 98, 118, 255};
        // A card that cannot be afforded keeps its plain border under the pointer, because its
        // blend is held at 0.
        c.border_color = qv_hud_button_fill(&base, tool_color, affordable ? h : 0.0f);
        c.border_width = qv_ui_border(1);
    }
    // Only the full card has a minimum height, as it alone carries the description; the brief and
    // compact ones shrink to their content.
    c.height = UISizingAxis{!brief && !ctx->compact ? 96 * sc : 0, 0, LAYOUT_SIZING_FIT};
    c.padding = brief ? LayoutPadding{10 * sc, 10 * sc, 7 * sc, 7 * sc} : LayoutPadding{14 * sc, 14 * sc, 12 * sc, 10 * sc};
    c.child_gap = gap((brief ? 9.0f : 12.0f) * sc);
    const QvPresent *scene = ctx->frame->scene;
    bool sprites = scene && scene->sprites_ready;
    f32 j = brief ? (sprites ? 34.0f : 30.0f) : (sprites ? 44.0f : 38.0f);
    // The name and its cost stay on one line: the card widens by what the text floor adds.
    bool shows_cost = affordable || in_hand;
    // A tool in hand goes on showing its cost even when it can no longer be paid for; "NO IP" is
    // for the cards not in hand.
    String cost_text = shows_cost ? fmt_alloc(&ctx->scratch, "% IP", cost) : String{"NO IP", 5};
    // At scale 1 a full card with sprites needs 28 of padding, 44 of icon, a gap of 12 and 8
    // between the texts, 92 in all. The usual 206 therefore holds until name and cost together
    // pass 114, and then the card widens.
    f32 need = c.padding.left + c.padding.right + j * sc + c.child_gap + qv_hud_text_width_z(ctx, name, 16, 700) +
               8 * sc + qv_hud_text_width_z(ctx, cost_text.value, 14, 700);
    c.width = qv_ui_fixed(fmaxf((brief ? 184.0f : 206.0f) * sc, ceilf(need)));
    c.align_y = LAYOUT_ALIGN_Y_CENTER;
    c.corner_radius = qv_ui_radius(10 * sc);
    c.transform.enabled = 1;
    c.transform.translate_y = -4 * sc * (in_hand ? 1.0f : h);
    c.opacity_enabled = 1;
    // The fade value runs from 0 to 1, so a fully dimmed card still shows at 0.3 opacity.
    c.opacity = 1 - 0.7f * d;
    qv_ui_open(&c);
    ui_button_state(record, ctx->frame->ui, &c.id, ctx->frame->input);
    // This asks about the element open at this moment, so it must stay between opening the card
    // and opening its icon.
    if (layout_open_element_hovered()) {
        // Set for a dimmed card too, so the pointer counts as being over the interface and not
        // over the county.
        s->pointer.over_build = 1;
        if (!dimmed) {
            s->pointer.cursor = affordable ? QV_CURSOR_HAND : QV_CURSOR_NOT_ALLOWED;
            // The cost changes the cursor but does not block the click: a tool that is too dear
            // can still be picked up and aimed, and the hint then says it cannot be afforded.
            if (qv_hud_click_released(ctx) && g->phase == QV_PHASE_RUNNING) qv_hud_select_tool(s, g, tool);
        }
    }

    UIElementDesc icon{};
    icon.width = qv_ui_fixed(j * sc);
    icon.height = qv_ui_fixed(j * sc);
    icon.align_x = LAYOUT_ALIGN_X_CENTER;
    icon.align_y = LAYOUT_ALIGN_Y_CENTER;
    // Sprites are drawn without a disc. Otherwise the glyph sits on one in the tool's colour, or
    // in a dull one when the points do not suffice.
    icon.background = sprites ? UIColor{0, 0, 0, 0} : affordable ? *tool_color : k_quiet_hover;
    icon.corner_radius = qv_ui_radius(19 * sc);
    if (!affordable) {
        icon.opacity_enabled = 1;
        icon.opacity = 0.45f;
    }
    qv_ui_open(&icon);
    UIColor glyph{20, 30, 40, 255};
    // Without sprites the glyph takes 0.68 of the disc so that a rim stays visible. The size is
    // passed unscaled, as qv_hud_tool_icon scales it itself.
    qv_hud_tool_icon(ctx, tool, sprites ? j : 0.68f * j, &glyph);
    // The key digit's line (text size 11, raised by the text-size floor) fits inside its disc.
    f32 side = fmaxf(18 * sc, ceilf(1.3f * qv_hud_text_px(ctx, 11)));
    UIElementDesc badge{};
    badge.width = qv_ui_fixed(side);
    badge.height = qv_ui_fixed(side);
    badge.floating.attach_to = LAYOUT_ATTACH_TO_PARENT;
    badge.floating.attach_element = 4; // its centre
    badge.floating.attach_parent = 8;  // on the box's bottom-right corner
    // The badge floats over the icon's corner and takes no room in the row; letting the pointer
    // through keeps it from taking hover and clicks away from the card.
    badge.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    badge.pointer_mode = 1;
    badge.align_x = LAYOUT_ALIGN_X_CENTER;
    badge.align_y = LAYOUT_ALIGN_Y_CENTER;
    badge.background = UIColor{14, 30, 44, 240};
    badge.corner_radius = qv_ui_radius(side / 2);
    badge.border_color = affordable ? *tool_color : k_grey;
    badge.border_width = qv_ui_border(1);
    qv_ui_open(&badge);
    qv_hud_text_z(ctx, key, 11, &k_ink, 700);
    layout_close_element();
    layout_close_element();

    UIElementDesc col{};
    col.width = qv_ui_grow();
    col.direction = LAYOUT_TOP_TO_BOTTOM;
    col.child_gap = gap(3 * sc);
    qv_ui_open(&col);
    UIElementDesc name_row{};
    name_row.width = qv_ui_grow();
    name_row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&name_row);
    qv_hud_text_z(ctx, name, 16, affordable ? &k_ink : &k_grey, 700);
    qv_hud_spacer(ctx);
    UIColor red{228, 92, 80, 255};
    qv_hud_text_s(ctx, cost_text, 14, shows_cost ? &k_gold : &red, 700);
    layout_close_element();
    if (in_hand) qv_hud_chip(ctx, "IN HAND", tool_color);
    if (!ctx->compact && !brief) {
        const char *desc = card_description(tool);
        qv_hud_paragraph(ctx, desc, (u32)strlen(desc), 13, affordable ? &k_muted : &k_grey, 0);
    }
    layout_close_element();
    layout_close_element();
}

// Lays the three cards side by side in a centred panel. The card calls also handle the clicks, so
// the tray has no input code of its own.
void qv_hud_tool_tray(QvHudBuildContext *ctx)
{
    f32 sc = ctx->ui_scale;
    bool brief = ctx->more_off;
    UIElementDesc wrap{};
    wrap.width = qv_ui_grow();
    wrap.pointer_mode = 1;
    wrap.direction = LAYOUT_TOP_TO_BOTTOM;
    wrap.child_gap = gap(8 * sc);
    wrap.align_x = LAYOUT_ALIGN_X_CENTER;
    qv_ui_open(&wrap);
    UIElementDesc tray;
    // The toast finds the tray by this id and rests 10 scaled pixels above it; when the id is not
    // found it falls back to a fixed height above the window's bottom.
    qv_hud_panel_decl(ctx, &tray, qv_hud_id("QvToolTray"), 0);
    // These fields are set after the shared panel declaration so that the tray's own size,
    // direction and spacing win.
    tray.width = UISizingAxis{0, 0, LAYOUT_SIZING_FIT};
    tray.direction = LAYOUT_LEFT_TO_RIGHT;
    tray.padding = brief ? LayoutPadding{8 * sc, 8 * sc, 6 * sc, 6 * sc} : LayoutPadding{16 * sc, 16 * sc, 12 * sc, 12 * sc};
    tray.child_gap = gap((brief ? 8.0f : 14.0f) * sc);
    qv_ui_open(&tray);
    qv_hud_mark_panel(ctx, QV_PANEL_TOOL_TRAY);
    UIColor rain{112, 176, 232, 255}, wind{128, 212, 156, 255}, sun{240, 200, 112, 255};
    qv_hud_tool_card(ctx, QV_BTN_TOOL_RAIN, QV_TOOL_RAIN, "RAIN", "1", &rain);
    qv_hud_tool_card(ctx, QV_BTN_TOOL_WIND, QV_TOOL_WIND, "WIND", "2", &wind);
    qv_hud_tool_card(ctx, QV_BTN_TOOL_SUN, QV_TOOL_SUN, "SUNSHINE", "3", &sun);
    layout_close_element();
    layout_close_element();
}

// ---- the budget ----

// Ticks left as whole seconds, rounded up.
static i64 seconds_left(u32 until, u32 tick) { return ((i64)until - (i64)tick + 9) / 10; }

// Sums up the effects still running. Rains are listed one by one, while gusts and suns are merged
// into a count with the shortest time left: gusts with 45 and 120 ticks to go read "2 gusts 5s".
// With nothing running the result is empty and the budget leaves the line out.
static String active_line(QvHudBuildContext *ctx)
{
    const QvWorld &w = ctx->game->world;
    StringBuilder sb;
    sb_create(&sb, 128, &ctx->scratch);
    // Gives nothing before the first entry and a dot after it. It is evaluated before its entry is
    // appended, so it sees the builder as the previous entry left it.
    auto sep = [&sb]() { return sb_len(&sb) ? "  \xC2\xB7  " : ""; };
    // The letter is the cloud's id wrapped into A to Z: 0 gives A and 27 gives B. The second wrap
    // keeps negative ids in range, so -1 gives Z.
    for (const QvCloud &c : w.clouds)
        if (c.active && c.boost_until > w.tick)
            sb_appendf(&sb, "%Rain % %s", sep(), (char)('A' + ((c.id % 26) + 26) % 26), seconds_left(c.boost_until, w.tick));
    u32 gusts = 0, gust_least = 0, suns = 0, sun_least = 0;
    for (const QvGust &g : w.gusts)
        if (g.active && g.until > w.tick) {
            // Unsigned, and free of wrap-around only because the test above has made sure that
            // until lies after the current tick.
            u32 left = g.until - w.tick;
            // The first gust must set the minimum whatever its value, since the starting 0 would
            // otherwise beat every later one.
            gust_least = gusts == 0 || left < gust_least ? left : gust_least;
            gusts++;
        }
    for (const QvLens &l : w.lenses)
        if (l.active && l.until > w.tick) {
            u32 left = l.until - w.tick;
            sun_least = suns == 0 || left < sun_least ? left : sun_least;
            suns++;
        }
    // The two percent signs are two placeholders, the separator and the count, and not an escaped
    // percent sign.
    if (gusts) sb_appendf(&sb, "%% gust% %s", sep(), gusts, qv_plural_s(gusts), (gust_least + 9) / 10);
    if (suns) sb_appendf(&sb, "%% sun% %s", sep(), suns, qv_plural_s(suns), (sun_least + 9) / 10);
    return String{sb_data(&sb), (u32)sb_len(&sb)};
}

// A queued order's line without its target.
static String queued_short(QvHudBuildContext *ctx, i32 kind)
{
    return fmt_alloc(&ctx->scratch, "QUEUED \xC2\xB7 % (% IP)", qv_tool_name(kind), qv_tool_cost(kind));
}

// The width of the lines under the points, one for the window: their widest fixed forms, or a
// fifth of the window where that is more, so what they say never widens the box and narrows the
// clock beside it. Longer lines wrap or take a shorter form.
static f32 lines_width(QvHudBuildContext *ctx)
{
    // The 27 is the length of the literal, and this text must match the note drawn under the queue
    // for the width to fit it.
    String forms[4] = {{"Applies when the clock runs", 27}, queued_short(ctx, QV_ORDER_RAIN),
                       queued_short(ctx, QV_ORDER_GUST), queued_short(ctx, QV_ORDER_SUN)};
    // The fifth of the window is a floor: 256 in a window 1280 wide, unless one of the fixed forms
    // is wider.
    f32 widest = 0.2f * (f32)ctx->frame->width;
    for (const String &f : forms) widest = fmaxf(widest, qv_hud_text_width(ctx, f.value, f.len, 12, 600));
    // Rounding up and adding one pixel keeps a line as wide as the widest form from wrapping over
    // a fraction.
    return ceilf(widest) + 1;
}

// A queued order's line: its tool, target and cost, the target left out where the whole line
// would wrap, so each order keeps one line.
static String queued_line(QvHudBuildContext *ctx, const QvOrder &o, f32 room)
{
    const QvWorld &w = ctx->game->world;
    String target;
    if (o.kind == QV_ORDER_RAIN) {
        // The cloud may be gone by the time its order is listed, so a null result is given label 0
        // instead of being read.
        const QvCloud *c = qv_cloud_by_id(&w, o.cloud);
        target = fmt_alloc(&ctx->scratch, "on %", qv_cloud_name(&w, c ? c->label : 0, &ctx->scratch));
    } else {
        target = qv_place_phrase(&w, o.aim_x, o.aim_y);
    }
    String whole = fmt_alloc(&ctx->scratch, "QUEUED \xC2\xB7 % % (% IP)", qv_tool_name(o.kind), target,
                             qv_tool_cost(o.kind));
    // Measured at the size and weight the line is drawn with; if those change in qv_hud_budget,
    // they must change here too.
    if (qv_hud_text_width(ctx, whole.value, whole.len, 12, 600) <= room) return whole;
    return queued_short(ctx, o.kind);
}

// Queued orders listed by name; the pips still count every one.
static const u32 k_shown_queued = 3;

void qv_hud_budget(QvHudBuildContext *ctx)
{
    const QvGame *g = ctx->game;
    const QvWorld &w = g->world;
    f32 sc = ctx->ui_scale;
    bool brief = ctx->more_off;
    // B is the shift's budget, W the points the world still holds and Q the cost of the queue.
    // Queued orders are not yet taken off W, which is why Q is subtracted to get the points left,
    // L. P is the cost of the order being previewed, or 0.
    i32 B = w.ip_budget, W = w.ip, Q = 0;
    u32 queued = qv_count(w.order_count, QV_MAX_QUEUED);
    for (u32 i = 0; i < queued; i++) Q += qv_tool_cost(w.orders[i].kind);
    i32 L = W - Q, P = g->forecast_requested ? qv_tool_cost(g->pending_order.kind) : 0;
    // The larger of the two gives the number of pips, so points held beyond the budget are drawn
    // as well; a negative count is raised to 0.
    i32 N = B > W ? B : W;
    if (N < 0) N = 0;

    UIElementDesc box{};
    box.id = qv_hud_id("QvBudget");
    box.direction = LAYOUT_TOP_TO_BOTTOM;
    box.padding = brief ? LayoutPadding{12 * sc, 12 * sc, 5 * sc, 5 * sc} : LayoutPadding{16 * sc, 16 * sc, 10 * sc, 10 * sc};
    box.child_gap = gap((brief ? 3.0f : 6.0f) * sc);
    box.background = k_quiet;
    box.corner_radius = qv_ui_radius(10 * sc);

    // The box keeps to its lines; the room around it is that of its tallest form, so the bar keeps
    // one height through the shift: an order's line, its note and an ACTIVE line of two, or three
    // orders' lines and their note, under the points. Only more than that (several orders queued
    // while effects act) grows the bar.
    f32 numbers_h = fmaxf(qv_hud_lines_px(ctx, brief ? 22.0f : 26.0f, 1),
                          fmaxf(qv_hud_lines_px(ctx, 12, 1), qv_hud_lines_px(ctx, 13, 1)));
    // In the brief form the pips stand beside the numbers, so the taller one counts; in the full
    // form they stand below, which adds a gap of 12 and their height of 12.
    f32 points_h = brief ? fmaxf(numbers_h, 12 * sc) : numbers_h + gap(12 * sc) + 12 * sc;
    // Four lines with four gaps: one between the points and the first line, three between the
    // lines.
    f32 room = box.padding.top + box.padding.bottom + points_h + qv_hud_lines_px(ctx, 12, 4) + 4.0f * box.child_gap;
    UIElementDesc wrap{};
    wrap.pointer_mode = 1;
    wrap.height = UISizingAxis{room, 0, LAYOUT_SIZING_FIT};
    wrap.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&wrap);
    qv_ui_open(&box);

    UIElementDesc points{};
    points.child_gap = gap((brief ? 8.0f : 12.0f) * sc);
    points.align_y = LAYOUT_ALIGN_Y_CENTER;
    points.direction = brief ? LAYOUT_LEFT_TO_RIGHT : LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&points);
    UIElementDesc numbers{};
    numbers.child_gap = gap((brief ? 6.0f : 12.0f) * sc);
    numbers.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&numbers);
    qv_hud_text_z(ctx, brief ? "IP" : "INTERVENTION POINTS", 12, &k_muted, 600);
    // The points left keep the room of the most there can be, so the box keeps one width as
    // orders queue and spend them.
    f32 left_size = brief ? 22.0f : 26.0f;
    UIElementDesc left{};
    // Sized for the digits of N and not of L: with 10 points at most, the box keeps room for two
    // digits when 9 are left, and right alignment holds the number against the budget beside it.
    left.width = UISizingAxis{ceilf(qv_hud_digits_width(ctx, fmt_alloc(&ctx->scratch, "%", N), left_size, 700)), 0,
                              LAYOUT_SIZING_FIT};
    left.align_x = LAYOUT_ALIGN_X_RIGHT;
    qv_ui_open(&left);
    qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "%", L), left_size, &k_gold, 700);
    layout_close_element();
    qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "/ %", B), 13, &k_muted, 0);
    layout_close_element();
    UIElementDesc pips{};
    pips.child_gap = gap((N > 8 ? 4.0f : 6.0f) * sc);
    qv_ui_open(&pips);
    // More than 8 pips get narrower: at scale 1 eight take 8 x 22 + 7 x 6 = 218, while nine take 9
    // x 14 + 8 x 4 = 158.
    f32 z = N <= 8 && !brief ? 22.0f : 14.0f;
    for (i32 i = 0; i < N; i++) {
        UIElementDesc p{};
        p.id = layout_hash_string(LayoutString{0, 5, "QvPip"}, (u32)i, 0x9E3779B9u);
        p.width = qv_ui_fixed(z * sc);
        p.height = qv_ui_fixed(12 * sc);
        p.corner_radius = qv_ui_radius(3 * sc);
        p.border_width = qv_ui_border(1.5f * sc);
        // From the left: points that stay free, points the preview would take, points the queue
        // has claimed, points already spent. With B 6, W 5, a queue of 1 and a preview of 2, L is
        // 4: pips 0 and 1 are solid gold, 2 and 3 pale, 4 orange and 5 an empty outline.
        if (i < L - P) {
            p.background = k_gold;
            p.border_color = k_gold;
        } else if (i < L) {
            p.background = UIColor{240, 200, 112, 70};
            p.border_color = k_gold;
        } else if (i < W) {
            p.background = k_orange;
            p.border_color = k_orange;
        } else {
            p.border_color = k_grey;
        }
        qv_ui_open(&p);
        layout_close_element();
    }
    layout_close_element();
    layout_close_element();

    UIElementDesc lines{};
    lines.direction = LAYOUT_TOP_TO_BOTTOM;
    lines.child_gap = box.child_gap;
    // Fixed, not fitted, so changing text cannot move the clock; queued_line gets this same width
    // as its room.
    lines.width = qv_ui_fixed(lines_width(ctx));
    qv_ui_open(&lines);
    // One message group is chosen, the queue first: while orders wait, the preview's cost shows in
    // the pips alone. Then come a preview that is too dear and one that can be paid. With no order
    // pending, compact and brief layouts say nothing, to save height.
    if (Q > 0) {
        for (u32 i = 0; i < queued && i < k_shown_queued; i++)
            qv_hud_text_s(ctx, queued_line(ctx, w.orders[i], lines.width.size), 12, &k_orange, 600);
        qv_hud_text_z(ctx, "Applies when the clock runs", 12, &k_orange, 0);
    } else if (P > L) {
        // The queue is empty here, so L equals W; a negative value is shown as 0.
        UIColor red{228, 92, 80, 255};
        qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "Costs % IP, % available: this order cannot be afforded", P, L < 0 ? 0 : L),
                      12, &red, 600);
    } else if (P > 0) {
        qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "Preview \xC2\xB7 costs % IP \xC2\xB7 % \xE2\x86\x92 % available", P, L, L - P), 12,
             &k_gold, 0);
    } else if (ctx->compact || brief) {
    } else if (g->preview_active) {
        qv_hud_text_z(ctx, "Selecting a target \xC2\xB7 no points spent", 12, &k_muted, 0);
    } else {
        qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "% spent this shift", B - W), 12, &k_muted, 0);
    }
    String active = active_line(ctx);
    if (active.len) {
        UIColor green{128, 212, 156, 255};
        qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "ACTIVE \xC2\xB7 %", active), 12, &green, 600);
    }
    // Closes the lines, the box and the wrap, in that order.
    layout_close_element();
    layout_close_element();
    layout_close_element();
}

// Sets the hint and the tray and leaves the other entries as they are, so it can be combined with
// the other panel functions. The budget is not handed out here.
void qv_hud_play_panels(QvHudPanels *panels)
{
    panels->tool_hint = qv_hud_tool_hint;
    panels->tool_tray = qv_hud_tool_tray;
}

void qv_hud_game_panels(QvHudPanels *panels)
{
    *panels = QvHudPanels{};
    // The table was cleared just above, so an entry that no call fills stays empty. The clearing
    // must come first, and where two calls set the same entry the later one wins.
    qv_hud_play_panels(panels);
    qv_hud_desk_panels(panels);
    qv_hud_forecast_panels(panels);
    qv_hud_front_panels(panels);
    qv_hud_overlay_panels(panels);
    qv_hud_coach_panels(panels);
    panels->results = qv_hud_results;
}
