// The F1 details panel: tools, keys and the map key, read while the clock stands still.
#include "weather/hud/qv_hud_overlay.h"

#include "lib/fmt.h"
#include "weather/hud/qv_hud_forecast.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_play.h"

// Declares the F1 details page and keeps its small open and paused state. Opening notes whether
// the clock ran and then stops it; closing uses that note to decide whether the clock may run
// again. While the page is open in a running shift, qv_hud_details lays a full-window scrim and,
// inside it, a card made of the title row, the clock note and a two-column body. The tool rows are
// also callable on their own, and the map key is the forecast panel's legend.
static const UIColor k_light{236, 238, 230, 255}, k_muted{176, 194, 202, 255}, k_amber{240, 200, 112, 255};

// The costs and durations here are literal text, while the heading in qv_hud_tool_details takes
// its cost from qv_tool_cost. A change to a tool's rules needs these sentences edited too.
static const char *tool_description(i32 tool)
{
    switch (tool) {
    case QV_TOOL_RAIN:
        return "Rain Release (2 IP): the cloud rains much harder for 30 s. Soaked ground sheds the extra water toward "
               "the gauge.";
    case QV_TOOL_WIND:
        return "Gust (1 IP): pushes clouds inside the circle for 20 s and bends fire spread. It moves water; it does "
               "not remove it.";
    case QV_TOOL_SUN:
        return "Sunshine (1 IP): for 25 s, burns off the water of any cloud over the lens and dries the ground under "
               "it. It cannot lower the gauge directly, and heat feeds fires.";
    default: return "";
    }
}

// Measures the text with strlen, so it must be a terminated string and not null.
static void paragraph_z(QvHudBuildContext *ctx, const char *text, f32 size, const UIColor *c, u16 weight)
{
    qv_hud_paragraph(ctx, text, (u32)strlen(text), size, c, weight);
}

void qv_hud_tool_details(QvHudBuildContext *ctx, i32 tool, const UIColor *color)
{
    f32 s = ctx->ui_scale;
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.child_gap = (u16)(10 * s);
    qv_ui_open(&row);
    qv_hud_tool_icon(ctx, tool, 22, color);
    UIElementDesc col{};
    col.width = qv_ui_grow();
    col.child_gap = (u16)(2 * s);
    col.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&col);
    // The tool's number doubles as its key, so tool 2 prints "(2)"; a value outside 1 to 3 prints
    // 0.
    u32 key = tool >= 1 && tool <= 3 ? (u32)tool : 0;
    qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "% (%) \xC2\xB7 % IP", qv_tool_name(tool), key, qv_tool_cost(tool)), 14,
                  color, 700);
    paragraph_z(ctx, tool_description(tool), 13, &k_light, 0);
    layout_close_element();
    layout_close_element();
}

bool qv_details_is_open(const QvHudState *s) { return s->details.open != 0; }

void qv_details_open(QvHudState *s, QvGame *g)
{
    s->details.open = 1;
    // The note has to be taken before the clock is stopped. With the two lines swapped it would
    // read 0 each time, and closing would leave the shift paused.
    s->details.paused = !g->paused;
    g->paused = 1;
}

void qv_details_close(QvHudState *s, QvGame *g)
{
    s->details.open = 0;
    // A shift the player had paused before opening stays paused, and one that left the running
    // phase meanwhile is not restarted.
    if (s->details.paused && g->phase == QV_PHASE_RUNNING) g->paused = 0;
    // Clearing the note keeps a second close from starting a clock that was paused later for
    // another reason.
    s->details.paused = 0;
}

static void title_row(QvHudBuildContext *ctx)
{
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    qv_hud_text_z(ctx, "DETAILS \xC2\xB7 TOOLS, KEYS, MAP KEY", 18, &k_light, 700);
    qv_hud_spacer(ctx);
    static const UIColor k_base{30, 58, 76, 245}, k_hover{48, 76, 92, 255};
    // The flag is raised for this one button and dropped right after it, so controls declared
    // later keep their normal modal handling.
    ctx->ignore_modal = 1;
    bool clicked = qv_hud_button(ctx, QV_BTN_DETAILS_CLOSE, "CLOSE  F1 / Esc", 0, 30, &k_base, &k_hover, &k_light, 13);
    ctx->ignore_modal = 0;
    // Closing here changes only the state. The rest of the page is still declared this frame,
    // because qv_hud_details tested the open flag at its start.
    if (clicked && ctx->state->details.open) qv_details_close(ctx->state, ctx->frame->game);
    layout_close_element();
}

static void clock_note(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    UIElementDesc row{};
    row.id = qv_hud_id("QvDetailsClock");
    row.width = qv_ui_grow();
    row.padding = LayoutPadding{10 * s, 10 * s, 5 * s, 5 * s};
    row.child_gap = (u16)(8 * s);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    row.background = UIColor{240, 200, 112, 30};
    row.corner_radius = qv_ui_radius(6 * s);
    qv_ui_open(&row);
    qv_hud_chip(ctx, "SHIFT PAUSED", &k_amber);
    // The growing wrapper gives the paragraph the width the chip leaves over.
    UIElementDesc grow{};
    grow.width = qv_ui_grow();
    qv_ui_open(&grow);
    paragraph_z(ctx,
                qv_order_pinned(ctx->state)
                    ? "Your preview is kept and nothing is filed while you read. Keys here never touch the shift."
                    : "Nothing runs while you read. Keys here never touch the shift.",
                13, &k_light, 0);
    layout_close_element();
    layout_close_element();
}

static void body(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.child_gap = (u16)(20 * s);
    qv_ui_open(&row);

    UIElementDesc left{};
    // The left column takes 55 percent of the row and the right one grows into what remains.
    left.width = UISizingAxis{0.55f, 0, LAYOUT_SIZING_PERCENT};
    left.child_gap = (u16)(8 * s);
    left.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&left);
    qv_hud_text_z(ctx, "TOOLS \xC2\xB7 nothing is spent until you confirm", 12, &k_muted, 700);
    static const UIColor k_tools[3] = {{112, 176, 232, 255}, {128, 212, 156, 255}, {240, 200, 112, 255}};
    // The colour index t - 1 relies on the three tool values running from 1 to 3 without a gap.
    for (i32 t = QV_TOOL_RAIN; t <= QV_TOOL_SUN; t++) qv_hud_tool_details(ctx, t, &k_tools[t - 1]);
    layout_close_element();

    UIElementDesc right{};
    right.width = qv_ui_grow();
    right.child_gap = (u16)(3 * s);
    right.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&right);
    qv_hud_text_z(ctx, "KEYS", 12, &k_muted, 700);
    static const char *const k_keys[] = {
        "Space pause (free) \xC2\xB7 + / - speed",
        "1 2 3 tools \xC2\xB7 Enter confirm \xC2\xB7 Esc cancel",
        "F map marks \xC2\xB7 R R restart \xC2\xB7 O settings",
        "WASD pan \xC2\xB7 wheel / PgUp PgDn zoom \xC2\xB7 Q/E turn",
        "Z district close-up \xC2\xB7 V scenic view \xC2\xB7 Home reset view",
    };
    for (const char *k : k_keys) paragraph_z(ctx, k, 13, &k_light, 0);
    paragraph_z(ctx, "Hover a cloud to read its water.", 13, &k_muted, 0);
    UIElementDesc gap{};
    gap.width = qv_ui_grow();
    gap.height = qv_ui_fixed(6 * s);
    qv_ui_open(&gap);
    layout_close_element();
    qv_hud_text_z(ctx, "MAP KEY \xC2\xB7 marks on the county now", 12, &k_muted, 700);
    // Index 1 gives this legend its own element id; the forecast footer declares its legend with
    // index 0.
    qv_hud_legend(ctx, 1);
    layout_close_element();

    layout_close_element();
}

void qv_hud_details(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    // An open flag that outlives the running phase draws nothing.
    if (!st->details.open || ctx->game->phase != QV_PHASE_RUNNING) return;
    f32 s = ctx->ui_scale;
    UIElementDesc scrim{};
    scrim.id = qv_hud_id("QvDetailsScrim");
    scrim.width = qv_ui_grow();
    scrim.height = qv_ui_grow();
    scrim.align_x = LAYOUT_ALIGN_X_CENTER;
    scrim.align_y = LAYOUT_ALIGN_Y_CENTER;
    scrim.background = UIColor{6, 13, 20, 236};
    // Attached to the root and raised in z, the scrim covers the window without taking room in the
    // HUD's own layout.
    scrim.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    scrim.floating.z_index = 45;
    qv_ui_open(&scrim);
    qv_hud_mark_panel(ctx, QV_PANEL_DETAILS);

    UIElementDesc d;
    // This call fills in the panel defaults, so the page's own colours, border and gap must be set
    // after it.
    qv_hud_panel_decl(ctx, &d, qv_hud_id("QvDetails"), 760);
    d.background = UIColor{15, 32, 47, 255};
    d.border_color = k_amber;
    d.border_width = qv_ui_border(1.5f * s);
    d.child_gap = (u16)(8 * s);
    qv_ui_open(&d);
    title_row(ctx);
    clock_note(ctx);
    body(ctx);
    layout_close_element();
    layout_close_element();
}

// Registers the overlay's other panels together with the details page; the root finds them through
// this table.
void qv_hud_overlay_panels(QvHudPanels *panels)
{
    panels->map_labels = qv_hud_map_labels;
    panels->order_result = qv_hud_order_result;
    panels->first_rain = qv_hud_first_rain;
    panels->inspect = qv_hud_inspect;
    panels->details = qv_hud_details;
}
