// qv_hud_kit.h: the widgets every HUD panel declares its elements with. Sizes are design pixels
// at UI scale 1 (the kit multiplies them by the context's scale); colours are 0..255 RGBA. The
// kit keeps no state: buttons keep their record in QvHudState, eased values live in the UI
// system's animation slots.
#pragma once

#include "weather/hud/qv_hud.h"
#include "weather/hud/qv_hud_text.h"

#include <string.h>

// Small description helpers the HUD's declaring code shares.
inline UISizingAxis qv_ui_fixed(f32 v) { return UISizingAxis{v, v, LAYOUT_SIZING_FIXED}; }
inline UISizingAxis qv_ui_grow() { return UISizingAxis{0, 0, LAYOUT_SIZING_GROW}; }
inline LayoutCornerRadius qv_ui_radius(f32 r) { return LayoutCornerRadius{r, r, r, r}; }
inline LayoutBorderWidth qv_ui_border(f32 w) { return LayoutBorderWidth{w, w, w, w, 0}; }
// Opens an element and configures it with the description.
inline void qv_ui_open(const UIElementDesc *d)
{
    layout_open_element();
    ui_configure_element(d);
}

// A map-key row's colour, packed 0xRRGGBB.
struct QvLegendEntry {
    u32 color;
};

// Pixel size of a text of design size at this context: never below 12.5 x the text scale.
f32 qv_hud_text_px(const QvHudBuildContext *ctx, f32 size);
void qv_hud_text(QvHudBuildContext *ctx, const char *text, u32 length, f32 size, const UIColor *color, u16 weight);
// The one-line width in pixels qv_hud_text gives a text, for rows that choose their arrangement
// by what fits; 0 outside a layout.
f32 qv_hud_text_width(QvHudBuildContext *ctx, const char *text, u32 length, f32 size, u16 weight);
// The same at a size in pixels, unscaled (the map's world labels).
f32 qv_hud_text_width_px(const char *text, u32 length, f32 px, u16 weight);
inline f32 qv_hud_text_width_z(QvHudBuildContext *ctx, const char *text, f32 size, u16 weight)
{
    return text ? qv_hud_text_width(ctx, text, (u32)strlen(text), size, weight) : 0;
}
// The width in pixels qv_hud_button gives a button of fitting width with this label.
f32 qv_hud_button_width(QvHudBuildContext *ctx, const char *label, f32 label_size);
// The widest qv_hud_text sets a text of this shape with any digit in each digit's place ("4:59"
// as "0:00" to "9:99"): a slot for a count or a clock as wide as this keeps one width while it
// changes. The shape is cut at 31 bytes.
f32 qv_hud_digits_width(QvHudBuildContext *ctx, String shape, f32 size, u16 weight);
// The same run of a counted text, or of a NUL-terminated one.
inline void qv_hud_text_s(QvHudBuildContext *ctx, String text, f32 size, const UIColor *color, u16 weight)
{
    qv_hud_text(ctx, text.value, text.len, size, color, weight);
}
inline void qv_hud_text_z(QvHudBuildContext *ctx, const char *text, f32 size, const UIColor *color, u16 weight)
{
    qv_hud_text(ctx, text, (u32)strlen(text), size, color, weight);
}
// A text in a row of its own that takes the row's width, and keeps at least lines lines' height
// (0: just its own), its text centred in them, so a text that changes does not move what stands
// below it.
void qv_hud_paragraph(QvHudBuildContext *ctx, const char *text, u32 length, f32 size, const UIColor *color,
                      u16 weight, u32 lines = 0);
// The least height qv_hud_paragraph keeps for lines lines at this design size.
f32 qv_hud_paragraph_px(const QvHudBuildContext *ctx, f32 size, u32 lines);
// The same for a text run (its line height), as wide as its text.
void qv_hud_text_lines(QvHudBuildContext *ctx, String text, f32 size, const UIColor *color, u16 weight, u32 lines);
// The height of lines lines of qv_hud_text at this design size.
f32 qv_hud_lines_px(const QvHudBuildContext *ctx, f32 size, u32 lines);
void qv_hud_chip(QvHudBuildContext *ctx, const char *label, const UIColor *color);
// The width in pixels qv_hud_chip gives a chip with this label.
f32 qv_hud_chip_width(QvHudBuildContext *ctx, const char *label);
// The height of a chip: rows that show one now and then keep its room.
f32 qv_hud_chip_height(const QvHudBuildContext *ctx);
bool qv_hud_button(QvHudBuildContext *ctx, u32 button, const char *label, f32 width, f32 height,
                   const UIColor *base, const UIColor *hover, const UIColor *label_color, f32 label_size);
LayoutElementId qv_hud_button_id(u32 button);
const char *qv_hud_button_name(u32 button);
// Whether a button's label names Enter as its key (it ends in "Enter").
bool qv_hud_label_names_enter(const char *label);
u32 qv_hud_click_released(const QvHudBuildContext *ctx);
void qv_hud_spacer(QvHudBuildContext *ctx);
void qv_hud_stamp(QvHudBuildContext *ctx, const char *text, const UIColor *color, f32 size, f32 angle);
bool qv_hud_icon(QvHudBuildContext *ctx, u32 sprite, f32 size);
void qv_hud_pill(QvHudBuildContext *ctx, f32 width, f32 height, const UIColor *color);
void qv_hud_meter(QvHudBuildContext *ctx, f32 fraction, const UIColor *fill, f32 width, f32 marker1,
                  const UIColor *marker1_color, f32 marker2, const UIColor *marker2_color);
void qv_hud_meter_tick(QvHudBuildContext *ctx, f32 bar_width, f32 position, const UIColor *color);
// The width in pixels of a change column (94 design pixels): wide enough for its head "WITH ORDER"
// under the text floor of small screens.
f32 qv_hud_change_column_width(QvHudBuildContext *ctx);
void qv_hud_metric_change(QvHudBuildContext *ctx, u32 kind, f32 baseline, f32 value, u32 higher_is_better,
                          u32 has_value, u32 highlight);
void qv_hud_alert_row(QvHudBuildContext *ctx, const char *text, u32 length, const UIColor *color);
UIElementDesc *qv_hud_panel_decl(const QvHudBuildContext *ctx, UIElementDesc *out, LayoutElementId id,
                                 f32 width);
void qv_hud_panel_backdrop(const QvPresent *scene, const QvHudRect *rects, u32 count);
// The rows [top, bottom) of a panel box (from the last layout) that its scrolled desk column
// shows. False when no column holds the panel or the column shows all of it; what floats on a
// cut panel (its backdrop, the guide's ring) takes the shown part, not the whole box.
bool qv_hud_column_cut(const QvHudRect *panel, f32 *top, f32 *bottom);
void qv_hud_legend_swatch(QvHudBuildContext *ctx, u32 kind, const QvLegendEntry *entry);
void qv_hud_glyph_bar(QvHudBuildContext *ctx, f32 x, f32 y, f32 width, f32 height, const UIColor *fill,
                      const UIColor *border, f32 border_width, f32 radius, f32 rotation);
void qv_hud_glyph_bracket(QvHudBuildContext *ctx, f32 x, f32 y, f32 width, f32 height, const UIColor *color,
                          f32 stroke);

// The fill of a button at hover amount h between its base and hover colours, and its border.
UIColor qv_hud_button_fill(const UIColor *base, const UIColor *hover, f32 h);
UIColor qv_hud_button_border(f32 h);
// The change line under a forecast value: "no change" or sign, number and unit
// (qv_points_change_text); good tells the colour.
u32 qv_hud_change_text(char *out, u32 capacity, u32 kind, QvShownChange change, u32 higher_is_better, bool *good);
