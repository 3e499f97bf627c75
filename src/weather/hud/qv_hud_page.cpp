// Page frames, shared page pieces and the medal ladder.
#include "weather/hud/qv_hud_page.h"

#include "lib/fmt.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_text.h"

#include <math.h>
#include <string.h>

// Builds element descriptions for full-screen pages and draws the small pieces placed on them. The
// three frame functions reset the caller's description, fill it and hand it back unopened, so a
// page's own changes must come after the call. The drawing functions instead open and close their
// elements themselves, leaving the caller's element current again. Nothing is kept between calls
// here: sizes come from the context's scale, and scroll offsets are read back from the layout by
// element id.
static const UIColor k_card_fill{245, 238, 218, 255};
static const UIColor k_card_line{214, 202, 172, 255};
static const UIColor k_footer_fill{236, 228, 204, 255};
static const UIColor k_caption{96, 86, 74, 255};
static const UIColor k_body{52, 46, 40, 255};
static const UIColor k_focus{240, 200, 112, 255};

// Used for both attach points of the focus ring, so that its centre lands on the control's centre.
enum { ATTACH_CENTRE_CENTRE = 4 };

// The cast drops the fraction, so gaps are whole units: 3 * s at a scale of 1.25 is 3.75 and
// becomes 3.
static u16 gap(f32 v) { return (u16)v; }

// Vertical clipping with the child offset the UI keeps for the id's scroll container.
static void scroll_clip(UIElementDesc *d, LayoutElementId id)
{
    d->clip.vertical = 1;
    LayoutScrollContainerData data = layout_get_scroll_container_data(id);
    // An unknown container leaves the offset as it was, which is zero only because the callers
    // clear the description first.
    if (data.found && data.scroll_position) {
        d->clip.child_offset_x = data.scroll_position->x;
        d->clip.child_offset_y = data.scroll_position->y;
    }
}

UIElementDesc *qv_hud_page_scroll_body_decl(const QvHudBuildContext *ctx, UIElementDesc *out, LayoutElementId id)
{
    f32 s = ctx->ui_scale;
    *out = UIElementDesc{};
    out->id = id;
    out->width = qv_ui_grow();
    out->height = qv_ui_grow();
    out->padding = LayoutPadding{40 * s, 40 * s, 30 * s, 12 * s};
    out->direction = LAYOUT_TOP_TO_BOTTOM;
    scroll_clip(out, id);
    return out;
}

UIElementDesc *qv_hud_page_card_decl(const QvHudBuildContext *ctx, UIElementDesc *out, LayoutElementId id, f32 width)
{
    f32 s = ctx->ui_scale, vw = (f32)ctx->frame->width, vh = (f32)ctx->frame->height;
    *out = UIElementDesc{};
    out->id = id;
    // The narrower limit wins: at scale 2 in a viewport 1280 wide, a width of 720 asks for 1440
    // but gets 1280 - 48 = 1232.
    out->width = qv_ui_fixed(fminf(vw - 24 * s, width * s));
    // The card is as tall as its content up to the maximum; taller content is clipped and reached
    // through the scroll offset set below.
    out->height = UISizingAxis{0, vh - 16 * s, LAYOUT_SIZING_FIT};
    out->padding = LayoutPadding{40 * s, 40 * s, 30 * s, 30 * s};
    out->child_gap = gap(10 * s);
    out->direction = LAYOUT_TOP_TO_BOTTOM;
    out->background = k_card_fill;
    out->corner_radius = qv_ui_radius(6 * s);
    out->border_color = k_card_line;
    out->border_width = LayoutBorderWidth{2 * s, 2 * s, 2 * s, 2 * s, 0};
    out->shadow = UIShadow{UIColor{0, 0, 0, 160}, 0, 14 * s, 40 * s, 0, 0};
    scroll_clip(out, id);
    return out;
}

UIElementDesc *qv_hud_page_footer_decl(const QvHudBuildContext *ctx, UIElementDesc *out, LayoutElementId id)
{
    f32 s = ctx->ui_scale;
    *out = UIElementDesc{};
    out->id = id;
    out->width = qv_ui_grow();
    out->padding = LayoutPadding{40 * s, 40 * s, 10 * s, 18 * s};
    out->child_gap = gap(10 * s);
    out->direction = LAYOUT_TOP_TO_BOTTOM;
    out->background = k_footer_fill;
    // Only the bottom corners are rounded, with the card's own radius, so the strip follows the
    // card's lower edge.
    out->corner_radius = LayoutCornerRadius{0, 0, 6 * s, 6 * s};
    out->border_color = k_card_line;
    out->border_width = LayoutBorderWidth{0, 0, 1.5f * s, 0, 0};
    return out;
}

// Both strings must be non-null and null-terminated, since strlen measures them. The row stays
// open while the two columns are declared, so the last close belongs to it.
void qv_hud_labelled_block(QvHudBuildContext *ctx, const char *caption, const char *value)
{
    f32 s = ctx->ui_scale;
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.child_gap = gap(10 * s);
    qv_ui_open(&row);
    UIElementDesc cap{};
    cap.width = qv_ui_fixed(110 * s);
    qv_ui_open(&cap);
    qv_hud_text(ctx, caption, (u32)strlen(caption), 13, &k_caption, 700);
    layout_close_element();
    UIElementDesc val{};
    val.width = qv_ui_grow();
    qv_ui_open(&val);
    qv_hud_text(ctx, value, (u32)strlen(value), 14, &k_body, 0);
    layout_close_element();
    layout_close_element();
}

void qv_hud_rule(QvHudBuildContext *ctx)
{
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.width = qv_ui_grow();
    d.height = qv_ui_fixed(1.5f * s);
    d.margin[2] = 4 * s;
    d.margin[3] = 4 * s;
    d.background = k_card_line;
    qv_ui_open(&d);
    layout_close_element();
}

void qv_hud_focus_ring(QvHudBuildContext *ctx, LayoutElementId focused)
{
    // Returning before anything is opened keeps the open and close calls balanced when the control
    // is absent.
    if (!layout_get_element_data(focused).found) return;
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.id = qv_hud_id("QvFocusRing");
    d.width = qv_ui_grow();
    d.height = qv_ui_grow();
    d.floating.attach_to = LAYOUT_ATTACH_TO_ELEMENT_WITH_ID;
    d.floating.parent_id = focused.id;
    d.floating.attach_element = ATTACH_CENTRE_CENTRE;
    d.floating.attach_parent = ATTACH_CENTRE_CENTRE;
    d.floating.z_index = 61;
    // The ring covers the control it marks, so the pointer has to pass through for the control to
    // still get hovers and clicks.
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    d.floating_expand[0] = 5 * s;
    d.floating_expand[1] = 5 * s;
    d.pointer_mode = 1;
    d.corner_radius = qv_ui_radius(9 * s);
    d.border_color = k_focus;
    d.border_width = LayoutBorderWidth{3 * s, 3 * s, 3 * s, 3 * s, 0};
    qv_ui_open(&d);
    layout_close_element();
}

// Tiers up to the earned one are done and the one after it is next. With 3 earned, tiers 2 and 3
// give "[x]" and 4 gives "[>]". With 0 or 1 earned, the APPROVED test makes tier 2 next. An earned
// value above DISTINGUISHED fails the first test, so it reads as nothing earned.
const char *qv_medal_ladder_marker(u32 tier, u32 earned)
{
    if (earned >= tier && earned <= QV_MEDAL_DISTINGUISHED) return "[x]";
    if (tier == QV_MEDAL_APPROVED || tier == earned + 1) return "[>]";
    return "[ ]";
}

void qv_hud_medal_ladder(QvHudBuildContext *ctx, u32 case_file, u32 earned)
{
    f32 s = ctx->ui_scale;
    UIElementDesc box{};
    box.id = qv_hud_id("QvMedalLadder");
    box.width = qv_ui_grow();
    box.padding = LayoutPadding{12 * s, 12 * s, 8 * s, 8 * s};
    box.child_gap = gap(3 * s);
    box.direction = LAYOUT_TOP_TO_BOTTOM;
    box.background = UIColor{236, 228, 206, 255};
    box.corner_radius = qv_ui_radius(4 * s);
    qv_ui_open(&box);
    // The medal names stay on one line: their column widens past its design width when they need it.
    f32 name_width = 160 * s;
    // A first pass over all tiers, because every row needs the same column width before the first
    // one is opened.
    for (u32 t = QV_MEDAL_APPROVED; t <= QV_MEDAL_DISTINGUISHED; t++) {
        String head = fmt_alloc(&ctx->scratch, "% %", qv_medal_ladder_marker(t, earned), qv_medal_name(t));
        // Measured with the size and weight the name is drawn with below; the two must change
        // together or a name could wrap. Rounding up keeps a fraction of a unit from being lost.
        name_width = fmaxf(name_width, ceilf(qv_hud_text_width(ctx, head.value, head.len, 14, 700)));
    }
    for (u32 t = QV_MEDAL_APPROVED; t <= QV_MEDAL_DISTINGUISHED; t++) {
        const char *marker = qv_medal_ladder_marker(t, earned);
        // The character between the brackets carries the state, so the marker strings and these
        // tests must agree.
        bool done = marker[1] == 'x', next = marker[1] == '>';
        UIColor c = done ? qv_medal_color(t) : next ? k_body : k_caption;
        UIElementDesc row{};
        row.width = qv_ui_grow();
        row.child_gap = gap(10 * s);
        row.align_y = LAYOUT_ALIGN_Y_CENTER;
        qv_ui_open(&row);
        UIElementDesc name{};
        name.width = qv_ui_fixed(name_width);
        qv_ui_open(&name);
        String head = fmt_alloc(&ctx->scratch, "% %", marker, qv_medal_name(t));
        qv_hud_text(ctx, head.value, head.len, 14, &c, 700);
        layout_close_element();
        UIElementDesc criteria{};
        criteria.width = qv_ui_grow();
        qv_ui_open(&criteria);
        String text = qv_medal_criteria_text(case_file, t, &ctx->scratch);
        // Earned and next tiers get heavier criteria text, while later ones keep weight 0 and the
        // caption colour.
        qv_hud_text(ctx, text.value, text.len, 14, &c, done || next ? 600 : 0);
        layout_close_element();
        layout_close_element();
    }
    layout_close_element();
}
