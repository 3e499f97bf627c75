// Small steps the pages around the shifts share.
#include "weather/hud/qv_hud_front_kit.h"

#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_page.h"

#include <string.h>

namespace qv_front {

// Declares the building blocks of full-page screens by filling a UIElementDesc and handing it to
// qv_ui_open. The openers return with their elements still open, so the caller adds the children
// and then closes as many elements as were opened. Gaps are multiplied by ctx->ui_scale and then
// truncated to whole units. Two more helpers compare laid-out boxes and upper-case text.
void column(QvHudBuildContext *ctx, f32 gap)
{
    UIElementDesc d{};
    d.child_gap = (u16)(gap * ctx->ui_scale);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&d);
}

void paragraph(QvHudBuildContext *ctx, String text, f32 size, UIColor color, u16 weight)
{
    qv_hud_paragraph(ctx, text.value, text.len, size, &color, weight);
}

void open_scrim(QvHudBuildContext *ctx, const char *name, UIColor fill, i16 z_index, u32 panel)
{
    UIElementDesc d{};
    d.id = qv_hud_id(name);
    d.width = qv_ui_grow();
    d.height = qv_ui_grow();
    d.align_x = LAYOUT_ALIGN_X_CENTER;
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    d.background = fill;
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.z_index = z_index;
    qv_ui_open(&d);
    qv_hud_mark_panel(ctx, panel);
}

bool content_overflows(LayoutElementId body, LayoutElementId content)
{
    QvHudRect b, c;
    // If either box cannot be fetched there is nothing to compare, and the answer is no overflow.
    if (!qv_hud_box(body, &b) || !qv_hud_box(content, &c)) return false;
    return c.y + c.height > b.y + b.height + 2;
}

void open_memo(QvHudBuildContext *ctx, const char *card, f32 width, const char *body, const char *content, f32 gap)
{
    UIElementDesc d;
    qv_hud_page_card_decl(ctx, &d, qv_hud_id(card), width);
    d.padding = LayoutPadding{};
    d.child_gap = 0;
    d.clip = UIClip{};
    qv_ui_open(&d);
    qv_hud_page_scroll_body_decl(ctx, &d, qv_hud_id(body));
    qv_ui_open(&d);
    // Clears the scroll body's settings, which would otherwise carry over into the content column.
    d = UIElementDesc{};
    d.id = qv_hud_id(content);
    d.width = qv_ui_grow();
    d.child_gap = (u16)(gap * ctx->ui_scale);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&d);
}

LayoutElementId indexed_id(const char *name, u32 index)
{
    // The goals panels' own indexed_id seeds with 0, so the same name and index are hashed
    // differently there.
    return layout_hash_string(LayoutString{0, (i32)strlen(name), name}, index, 0x9E3779B9u);
}

} // namespace qv_front

String qv_hud_upper(Allocator *a, String text)
{
    char *out = (char *)a->alloc(a->user, text.len + 1, 1, 0);
    // On a failed allocation the caller gets the original text back, still in its original case.
    if (!out) return text;
    for (u32 i = 0; i < text.len; i++) {
        char c = text.value[i];
        out[i] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
    }
    out[text.len] = 0;
    return String{out, text.len};
}
