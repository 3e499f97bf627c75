// The HUD's widget kit.
#include "weather/hud/qv_hud_kit.h"

#include "engine/ui/ui_layout_internal.h"
#include "lib/fmt.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_goals.h"

#include <math.h>
#include <string.h>

// Supplies the building blocks from which HUD panels are made: scaled text and its measurement,
// chips, buttons, meters, icons, panel frames, backdrops and legend swatches. A widget fills an
// element description, opens it, adds its children and closes it, so calls must nest correctly
// inside whatever element the caller has open. Sizes are mostly given in unscaled units and
// multiplied by the context's ui_scale here, while text sizes also pass through a legibility
// floor. Buttons keep hover and press values in the HUD state between builds and report clicks
// straight from the call that draws them. This table is indexed by button number, so its order
// must follow the button enumeration.
static const char *const k_button_names[QV_HUD_BUTTON_COUNT] = {
    "QvStartBtn",        "QvRetryBtn",         "QvPauseBtn",         "QvSpeedDownBtn",   "QvSpeedUpBtn",
    "QvRestartBtn",      "QvForecastBtn",      "QvToolRain",         "QvToolWind",       "QvToolSun",
    "QvSelectStartBtn",  "QvBackBtn",          "QvVariantBtn",       "QvNextBtn",        "QvCaseFilesBtn",
    "QvNewConditionsBtn", "QvConfirmBtn",      "QvCancelBtn",        "QvCoachNextBtn",   "QvCoachSkipBtn",
    "QvTitleStartBtn",   "QvTitleFilesBtn",    "QvGuidedRetryBtn",   "QvSettingsBtn",    "QvSettingsCloseBtn",
    "QvMuteBtn",         "QvUiScaleBtn",       "QvEmergencyBtn",     "QvLostRetryBtn",   "QvLostContinueBtn",
    "QvTitleSettingsBtn", "QvLostReviewBtn",   "QvCoachSendBtn",     "QvLedgerBtn",      "QvLedgerCloseBtn",
    "QvDetailsBtn",      "QvDetailsCloseBtn",  "QvExpandBtn",        "QvClearViewBtn",   "QvAdvanceBtn",
};


f32 qv_hud_text_px(const QvHudBuildContext *ctx, f32 size)
{
    // The floor depends on text_scale alone, so text stays readable when the interface is scaled
    // down. With both scales at 1, size 11 becomes 12.5 pixels while size 14 stays 14. Measure
    // text through this function too, or boxes will be too narrow for small labels.
    return fmaxf(size * ctx->ui_scale, 12.5f * ctx->text_scale);
}

// Line heights of a text run and of a paragraph, as multiples of the pixel size.
static const f32 k_text_line = 1.3f, k_paragraph_line = 1.38f;

f32 qv_hud_lines_px(const QvHudBuildContext *ctx, f32 size, u32 lines)
{
    // Uses the line height of a plain run: two lines of size 14 at scale 1 need 2 * 1.3 * 14 =
    // 36.4 pixels. Paragraphs are set looser and have their own function, so the two are not
    // interchangeable.
    return (f32)lines * k_text_line * qv_hud_text_px(ctx, size);
}

// Both plain text and paragraphs end here. The text is passed on as a pointer and a length, so it
// needs no terminator, but the colour is dereferenced and must not be null.
static void text_run(QvHudBuildContext *ctx, const char *text, u32 length, f32 size, const UIColor *color,
                     u16 weight, f32 line_factor)
{
    UITextDesc t{};
    t.size = qv_hud_text_px(ctx, size);
    t.line_height = line_factor * t.size;
    t.color = *color;
    t.weight = weight;
    ui_text_element(String{text, length}, &t);
}

f32 qv_hud_text_width(QvHudBuildContext *ctx, const char *text, u32 length, f32 size, u16 weight)
{
    return qv_hud_text_width_px(text, length, qv_hud_text_px(ctx, size), weight);
}

f32 qv_hud_text_width_px(const char *text, u32 length, f32 px, u16 weight)
{
    // Measuring needs a current layout context; without one, or without text, the width is 0. The
    // length limit keeps the cast to a signed 32-bit length below from going negative.
    if (!layout_current_context || !text || length > 0x7FFFFFFFu) return 0;
    UITextDesc t{};
    t.size = px;
    t.weight = weight;
    LayoutTextElementConfig config{};
    // The font is chosen from a description with the same size and weight that text_run would set,
    // so that the measured width agrees with the drawn one.
    config.font_id = ui_text_font_id(&t);
    config.font_size = t.size;
    LayoutString whole{0, (i32)length, text};
    LayoutDimensions d = layout_measure_slice(&whole, 0, whole.length, &config);
    return d.width;
}

f32 qv_hud_digits_width(QvHudBuildContext *ctx, String shape, f32 size, u16 weight)
{
    char text[32];
    // Keeps at most 31 characters of the shape; a null shape gives length 0.
    u32 n = shape.value && shape.len < sizeof text ? shape.len : shape.value ? (u32)sizeof text - 1 : 0;
    f32 widest = 0;
    for (char digit = '0'; digit <= '9'; digit++) {
        // Replaces every digit of the shape with the same digit and keeps the widest of the ten
        // results, leaving other characters alone. A shape of "12:34" is measured as "00:00",
        // "11:11" and so on up to "99:99", so a column sized by it does not shift as a counter
        // runs.
        for (u32 i = 0; i < n; i++) text[i] = shape.value[i] >= '0' && shape.value[i] <= '9' ? digit : shape.value[i];
        widest = fmaxf(widest, qv_hud_text_width(ctx, text, n, size, weight));
    }
    return widest;
}

void qv_hud_text(QvHudBuildContext *ctx, const char *text, u32 length, f32 size, const UIColor *color, u16 weight)
{
    text_run(ctx, text, length, size, color, weight, k_text_line);
}

f32 qv_hud_paragraph_px(const QvHudBuildContext *ctx, f32 size, u32 lines)
{
    return (f32)lines * k_paragraph_line * qv_hud_text_px(ctx, size);
}

void qv_hud_paragraph(QvHudBuildContext *ctx, const char *text, u32 length, f32 size, const UIColor *color,
                      u16 weight, u32 lines)
{
    UIElementDesc d{};
    d.width = qv_ui_grow();
    // Reserves the height of the given number of lines, so that a shorter text is centred in it
    // and neighbours keep their places when the wording changes.
    d.height = UISizingAxis{qv_hud_paragraph_px(ctx, size, lines), 0, LAYOUT_SIZING_FIT};
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&d);
    text_run(ctx, text, length, size, color, weight, k_paragraph_line);
    layout_close_element();
}

void qv_hud_text_lines(QvHudBuildContext *ctx, String text, f32 size, const UIColor *color, u16 weight, u32 lines)
{
    UIElementDesc d{};
    d.height = UISizingAxis{qv_hud_lines_px(ctx, size, lines), 0, LAYOUT_SIZING_FIT};
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&d);
    text_run(ctx, text.value, text.len, size, color, weight, k_text_line);
    layout_close_element();
}

f32 qv_hud_chip_height(const QvHudBuildContext *ctx) { return 20 * ctx->ui_scale; }

f32 qv_hud_chip_width(QvHudBuildContext *ctx, const char *label)
{
    // The 14 units are the two side paddings of 7 set in qv_hud_chip and the 2 pixels its two
    // unscaled borders. Change them together, or the label no longer fits its chip. Size 11 and
    // weight 700 must match the drawn label as well.
    return qv_hud_text_width_z(ctx, label, 11, 700) + 14 * ctx->ui_scale + 2;
}

void qv_hud_chip(QvHudBuildContext *ctx, const char *label, const UIColor *color)
{
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    // A chip's label never breaks: a squeezed row wraps its other texts instead.
    d.width = UISizingAxis{qv_hud_chip_width(ctx, label), 0, LAYOUT_SIZING_FIT};
    d.height = qv_ui_fixed(qv_hud_chip_height(ctx));
    d.padding = LayoutPadding{7 * s, 7 * s, 0, 0};
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    d.background = UIColor{color->r, color->g, color->b, 46};
    d.corner_radius = qv_ui_radius(4 * s);
    d.border_color = *color;
    d.border_width = qv_ui_border(1);
    qv_ui_open(&d);
    qv_hud_text(ctx, label, (u32)strlen(label), 11, color, 700);
    layout_close_element();
}

const char *qv_hud_button_name(u32 button)
{
    // An unknown number gets the name of the new-conditions button. qv_hud_button sends such a
    // number to the same button's state slot, so id and record stay in step.
    return button < QV_HUD_BUTTON_COUNT ? k_button_names[button] : "QvNewConditionsBtn";
}

LayoutElementId qv_hud_button_id(u32 button) { return qv_hud_id(qv_hud_button_name(button)); }

bool qv_hud_label_names_enter(const char *label)
{
    // The length test keeps the comparison from starting before the label, and null counts as
    // empty. The match is case-sensitive and looks at the end alone: "Start  Enter" matches,
    // "Enter now" does not.
    size_t n = label ? strlen(label) : 0;
    return n >= 5 && memcmp(label + n - 5, "Enter", 5) == 0;
}

// Channel lerps truncate and keep the low 8 bits, as the colours always have.
static f32 lerp_channel(f32 from, f32 to, f32 h) { return (f32)((i32)((to - from) * h + from) & 0xff); }

UIColor qv_hud_button_fill(const UIColor *base, const UIColor *hover, f32 h)
{
    // The ends return the given colours untouched, so a hover value outside 0 to 1 never reaches
    // the channel mask, which would wrap an overshoot instead of clamping it.
    if (h <= 0) return *base;
    if (h >= 1) return *hover;
    return UIColor{lerp_channel(base->r, hover->r, h), lerp_channel(base->g, hover->g, h),
                   lerp_channel(base->b, hover->b, h), lerp_channel(base->a, hover->a, h)};
}

UIColor qv_hud_button_border(f32 h)
{
    if (h <= 0) return UIColor{62, 98, 118, 255};
    if (h >= 1) return UIColor{240, 200, 112, 255};
    // Blends between the two fixed colours above: 62 + 178 = 240, 98 + 102 = 200 and 118 - 6 =
    // 112. Halfway the result is 151, 149, 115. The sums must be reworked if either end colour
    // changes.
    return UIColor{(f32)((i32)(62 + 178 * h) & 0xff), (f32)((i32)(98 + 102 * h) & 0xff),
                   (f32)((i32)(118 - 6 * h) & 0xff), 255};
}

static bool released_click(const QvHudBuildContext *ctx)
{
    const JxInputState *in = ctx->frame->input;
    // A release alone is not a click: press_over must be set too. A frame without input gives no
    // click.
    return in && in->keys[JX_KEY_MOUSE_LEFT].released && ctx->state->pointer.press_over;
}

// Tells that a click ended this frame, not what it ended on; the caller has to test which element
// is hovered. An open modal that blocks input suppresses it.
u32 qv_hud_click_released(const QvHudBuildContext *ctx)
{
    if (qv_hud_modal_blocks(ctx)) return 0;
    return released_click(ctx) ? 1 : 0;
}

f32 qv_hud_button_width(QvHudBuildContext *ctx, const char *label, f32 label_size)
{
    // The 24 units are the two side paddings of 12 in qv_hud_button, the 2 pixels its borders, and
    // weight 600 is that of the label drawn there.
    return qv_hud_text_width_z(ctx, label, label_size, 600) + 24 * ctx->ui_scale + 2;
}

bool qv_hud_button(QvHudBuildContext *ctx, u32 button, const char *label, f32 width, f32 height,
                   const UIColor *base, const UIColor *hover, const UIColor *label_color, f32 label_size)
{
    f32 s = ctx->ui_scale;
    u32 slot = button < QV_HUD_BUTTON_COUNT ? button : QV_BTN_NEW_CONDITIONS;
    UIButtonState *record = &ctx->state->buttons[slot];
    // Hover and press are read before ui_button_state gets the record below, so the button is
    // drawn with the values left by the previous call.
    f32 h = record->hover, p = record->press;
    UIElementDesc d{};
    d.id = qv_hud_button_id(button);
    // A fitting button keeps its label on one line, as a chip does.
    d.width = width > 0 ? qv_ui_fixed(width * s)
                        : UISizingAxis{qv_hud_button_width(ctx, label, label_size), 0, LAYOUT_SIZING_FIT};
    d.height = qv_ui_fixed(height * s);
    d.padding = LayoutPadding{12 * s, 12 * s, 0, 0};
    d.align_x = LAYOUT_ALIGN_X_CENTER;
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    d.background = qv_hud_button_fill(base, hover, h);
    d.corner_radius = qv_ui_radius(6 * s);
    d.border_color = qv_hud_button_border(h);
    d.border_width = qv_ui_border(1);
    d.transform.enabled = 1;
    // A fully pressed button shrinks to 0.96 of its size. This is a transform of the drawn
    // element, not a change to the width and height set above.
    d.transform.scale_x = 1 - 0.04f * p;
    d.transform.scale_y = 1 - 0.04f * p;
    qv_ui_open(&d);
    // The first button built whose label ends in "Enter" claims the key, and later ones leave the
    // claim alone. It is stored as the number plus one, so that 0 can mean no claim even though
    // button 0 exists. The confirm button is left out of this claim.
    if (button != QV_BTN_CONFIRM && !ctx->state->enter.claim && qv_hud_label_names_enter(label))
        ctx->state->enter.claim = button + 1;
    ui_button_state(record, ctx->frame->ui, &d.id, ctx->frame->input);
    bool clicked = false;
    // The hover test asks about the element now open, so it has to stay between the open and close
    // calls. Under a blocking modal a hovered button still sets the hand cursor and marks the
    // pointer as over the HUD, but it reports no click.
    if (layout_open_element_hovered()) {
        ctx->state->pointer.over_build = 1;
        ctx->state->pointer.cursor = QV_CURSOR_HAND;
        clicked = !qv_hud_modal_blocks(ctx) && released_click(ctx);
    }
    qv_hud_text(ctx, label, (u32)strlen(label), label_size, label_color, 600);
    layout_close_element();
    return clicked;
}

void qv_hud_spacer(QvHudBuildContext *ctx)
{
    (void)ctx;
    UIElementDesc d{};
    d.width = qv_ui_grow();
    d.height = qv_ui_grow();
    d.pointer_mode = 1; // empty room: the pointer passes to what lies under it
    qv_ui_open(&d);
    layout_close_element();
}

void qv_hud_stamp(QvHudBuildContext *ctx, const char *text, const UIColor *color, f32 size, f32 angle)
{
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    // Padding, corner radius and border all follow the text size. The border has a minimum of 2
    // units: size 40 gives 3.6, while size 14 would give 1.26 and is raised to 2.
    d.padding = LayoutPadding{0.5f * size * s, 0.5f * size * s, 0.15f * size * s, 0.15f * size * s};
    d.background = UIColor{color->r, color->g, color->b, 18};
    d.corner_radius = qv_ui_radius(0.18f * size * s);
    d.border_color = *color;
    d.border_width = qv_ui_border(fmaxf(0.09f * size, 2) * s);
    d.transform.enabled = 1;
    d.transform.rotation = angle;
    qv_ui_open(&d);
    qv_hud_text(ctx, text, (u32)strlen(text), size, color, 700);
    layout_close_element();
}

// Copies the bits of the stored 64-bit handle into the typed texture. The assertion stops the
// build if the two sizes ever differ, since the copy would then be wrong.
static GpuTexture texture_of(u64 handle)
{
    GpuTexture t{};
    static_assert(sizeof t == sizeof handle, "textures are 64-bit handles");
    memcpy(&t, &handle, sizeof t);
    return t;
}

bool qv_hud_icon(QvHudBuildContext *ctx, u32 sprite, f32 size)
{
    const QvPresent *scene = ctx->frame->scene;
    // The range test comes before the array is indexed. On false nothing has been opened, so the
    // caller can draw something else in the icon's place.
    if (!scene || !scene->sprites_ready || sprite >= QV_PRESENT_SPRITES ||
        !qv_present_texture_ready(scene->sprites[sprite]))
        return false;
    UIElementDesc d{};
    d.width = qv_ui_fixed(size * ctx->ui_scale);
    d.height = qv_ui_fixed(size * ctx->ui_scale);
    d.image = texture_of(scene->sprites[sprite]);
    d.background = UIColor{255, 255, 255, 255};
    qv_ui_open(&d);
    layout_close_element();
    return true;
}

// Width and height are used as pixels, without ui_scale, unlike in most of the kit; the caller
// scales them. Half the shorter side as radius gives fully round ends.
void qv_hud_pill(QvHudBuildContext *ctx, f32 width, f32 height, const UIColor *color)
{
    (void)ctx;
    UIElementDesc d{};
    d.width = qv_ui_fixed(width);
    d.height = qv_ui_fixed(height);
    d.background = *color;
    d.corner_radius = qv_ui_radius(fminf(width, height) / 2);
    qv_ui_open(&d);
    layout_close_element();
}

// Call this while the meter's track is the open element, because the tick is placed relative to
// its parent. bar_width is already scaled, and position is a fraction of it.
void qv_hud_meter_tick(QvHudBuildContext *ctx, f32 bar_width, f32 position, const UIColor *color)
{
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.width = qv_ui_fixed(3 * s);
    d.height = qv_ui_fixed(17 * s);
    d.background = *color;
    d.floating.attach_to = LAYOUT_ATTACH_TO_PARENT;
    d.floating.clip_to = 1; // a bar scrolled out of its panel takes its markers with it
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    // Centres the 3 unit tick on its position: on a bar of 240 pixels at scale 1, position 0.25
    // gives 60 - 1.5 = 58.5. The 17 unit height and the offset of -4 leave 4 units showing above
    // and below the 9 unit bar.
    d.floating_offset[0] = position * bar_width - 1.5f * s;
    d.floating_offset[1] = -4 * s;
    d.pointer_mode = 1;
    qv_ui_open(&d);
    layout_close_element();
}

void qv_hud_meter(QvHudBuildContext *ctx, f32 fraction, const UIColor *fill, f32 width, f32 marker1,
                  const UIColor *marker1_color, f32 marker2, const UIColor *marker2_color)
{
    f32 s = ctx->ui_scale, w = width * s;
    UIElementDesc track{};
    track.width = qv_ui_fixed(w);
    track.height = qv_ui_fixed(9 * s);
    track.background = UIColor{48, 76, 92, 255};
    track.corner_radius = qv_ui_radius(4.5f * s);
    qv_ui_open(&track);
    UIElementDesc bar{};
    // The fill is clamped to the track, so a fraction of 1.2 draws a full bar and a negative one
    // an empty bar. Marker positions are not clamped.
    f32 f = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    bar.width = qv_ui_fixed(f * w);
    bar.height = qv_ui_grow();
    bar.background = *fill;
    bar.corner_radius = qv_ui_radius(4.5f * s);
    qv_ui_open(&bar);
    layout_close_element();
    // The fill is closed by now, so the ticks become children of the track. A marker at 0 or below
    // is left out, and its colour may then be null.
    if (marker1 > 0) qv_hud_meter_tick(ctx, w, marker1, marker1_color);
    if (marker2 > 0) qv_hud_meter_tick(ctx, w, marker2, marker2_color);
    layout_close_element();
}

u32 qv_hud_change_text(char *out, u32 capacity, u32 kind, QvShownChange d, u32 higher_is_better, bool *good)
{
    *good = higher_is_better ? d.points > 0 : d.points < 0;
    // No change yields good as false whichever direction is better, so callers have to test for
    // zero points themselves before they colour a result.
    if (d.points == 0) return (u32)fmt_buf(out, capacity, "no change");
    return (u32)qv_points_change_text(out, capacity, d, kind == QV_GOAL_PEAK_GAUGE ? "" : nullptr);
}

f32 qv_hud_change_column_width(QvHudBuildContext *ctx)
{
    // Wide enough for the "WITH ORDER" heading. Because of the text floor, that heading can
    // outgrow the 94 scaled units at a small ui_scale, so the larger of the two wins.
    return fmaxf(94 * ctx->ui_scale, ceilf(qv_hud_text_width_z(ctx, "WITH ORDER", 13, 700)));
}

void qv_hud_metric_change(QvHudBuildContext *ctx, u32 kind, f32 baseline, f32 value, u32 higher_is_better,
                          u32 has_value, u32 highlight)
{
    UIElementDesc d{};
    d.width = qv_ui_fixed(qv_hud_change_column_width(ctx));
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    d.align_x = LAYOUT_ALIGN_X_RIGHT;
    qv_ui_open(&d);
    if (!has_value) {
        UIColor c{152, 172, 184, 255};
        qv_hud_text(ctx, "--", 2, 16, &c, 600);
        // This early way out has to close the column itself, or everything built afterwards would
        // land inside it.
        layout_close_element();
        return;
    }
    // The value as its goal's reading prints it, with "%" on every kind but the peak gauge, and
    // the change between that and the baseline as the goals panel prints it.
    const QvGame *g = ctx->game;
    // Without a game the reading falls back to scenario 0 and no objective.
    u32 scenario = g ? g->scenario : 0;
    const QvObjective *goal = g ? qv_find_objective(&g->world, kind) : nullptr;
    QvShownReading from = qv_shown_goal_reading(scenario, goal, baseline, 0, nullptr);
    // This reading gets the scratch allocator because its text is printed below; the baseline's
    // text is not used, so it gets none.
    QvShownReading to = qv_shown_goal_reading(scenario, goal, value, 0, &ctx->scratch);
    // Each % in the format takes one argument, so the value comes first and the literal sign, or
    // nothing, second.
    String shown = fmt_alloc(&ctx->scratch, "%%", to.text, kind == QV_GOAL_PEAK_GAUGE ? "" : "%");
    UIColor vc = highlight ? UIColor{240, 200, 112, 255} : UIColor{236, 238, 230, 255};
    qv_hud_text_s(ctx, shown, highlight ? 17.0f : 16.0f, &vc, 700);
    // The buffer comes from scratch rather than the stack, so the characters outlast this
    // function's return.
    char *c = (char *)ctx->scratch.alloc(ctx->scratch.user, 32, 1, 1);
    bool good;
    QvShownChange change = qv_reading_change(from, to);
    u32 len = qv_hud_change_text(c, 32, kind, change, higher_is_better, &good);
    // Zero is tested first: good is false for it, and it would otherwise get the orange of a worse
    // result.
    UIColor cc = change.points == 0 ? UIColor{176, 194, 202, 255}
                 : good        ? UIColor{128, 212, 156, 255}
                               : UIColor{236, 152, 92, 255};
    qv_hud_text(ctx, c, len, 12, &cc, 600);
    layout_close_element();
}

void qv_hud_alert_row(QvHudBuildContext *ctx, const char *text, u32 length, const UIColor *color)
{
    UIElementDesc d{};
    d.width = qv_ui_grow();
    d.child_gap = (u16)(8 * ctx->ui_scale);
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&d);
    qv_hud_chip(ctx, "!", color);
    UIElementDesc t{};
    // The text sits in its own growing box, so a long message wraps in the space beside the chip
    // instead of squeezing it.
    t.width = qv_ui_grow();
    qv_ui_open(&t);
    qv_hud_text(ctx, text, length, 14, color, 600);
    layout_close_element();
    layout_close_element();
}

// Fills a description without opening it, so the caller can adjust fields before the open call.
// Everything in out is overwritten, so set extras afterwards. A width of 0 or less makes the panel
// grow to the room it has.
UIElementDesc *qv_hud_panel_decl(const QvHudBuildContext *ctx, UIElementDesc *out, LayoutElementId id, f32 width)
{
    f32 s = ctx->ui_scale;
    *out = UIElementDesc{};
    out->id = id;
    out->width = width > 0 ? qv_ui_fixed(width * s) : qv_ui_grow();
    out->padding = LayoutPadding{20 * s, 20 * s, 16 * s, 16 * s};
    out->child_gap = (u16)(6 * s);
    out->direction = LAYOUT_TOP_TO_BOTTOM;
    out->background = UIColor{14, 30, 44, 240};
    out->corner_radius = qv_ui_radius(14 * s);
    out->border_color = UIColor{62, 98, 118, 255};
    out->border_width = qv_ui_border(1);
    out->shadow = UIShadow{UIColor{0, 0, 0, 90}, 0, 4 * s, 18 * s, 0, 0};
    return out;
}

bool qv_hud_column_cut(const QvHudRect *panel, f32 *top, f32 *bottom)
{
    static const char *const columns[] = {"QvLeftColumn", "QvRightColumn"};
    for (const char *name : columns) {
        QvHudRect c;
        if (!qv_hud_box(qv_hud_id(name), &c)) continue;
        // The panel must lie within the column sideways, with a pixel of tolerance on each side;
        // the first column that holds it decides. A column from 100 to 700 and a panel from 600 to
        // 800 give top 600, bottom 700 and true. For a panel scrolled right out, bottom can be
        // less than top. Without a matching column the outputs are not written.
        if (panel->x < c.x - 1 || panel->x + panel->width > c.x + c.width + 1) continue;
        *top = fmaxf(panel->y, c.y);
        *bottom = fminf(panel->y + panel->height, c.y + c.height);
        return *top > panel->y + 0.5f || *bottom < panel->y + panel->height - 0.5f;
    }
    return false;
}

void qv_hud_panel_backdrop(const QvPresent *scene, const QvHudRect *rects, u32 count)
{
    const u32 *ids = nullptr;
    // Valid published boxes replace the caller's list entirely and bring panel ids with them. The
    // caller's own boxes have no ids and are drawn at the coordinates given.
    if (scene && scene->scene_panel_rects.valid) {
        rects = scene->scene_panel_rects.rects;
        ids = scene->scene_panel_rects.ids;
        count = scene->scene_panel_rects.count;
    }
    if (count > QV_PRESENT_PANEL_RECTS && scene && rects == scene->scene_panel_rects.rects)
        count = QV_PRESENT_PANEL_RECTS;
    for (u32 i = 0; i < count; i++) {
        const QvHudRect &r = rects[i];
        if (r.width <= 1 || r.height <= 1) continue;
        UIElementDesc d{};
        // The loop index goes into the hash so that each backdrop has its own id; 15 is the length
        // of the name.
        d.id = layout_hash_string(LayoutString{0, 15, "QvPanelBackdrop"}, i, 0x9E3779B9u);
        d.width = qv_ui_fixed(r.width);
        d.height = qv_ui_fixed(r.height);
        d.background = UIColor{8, 14, 22, 92};
        d.corner_radius = qv_ui_radius(14);
        d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        d.floating.z_index = -20;
        d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
        d.floating_offset[0] = r.x;
        d.floating_offset[1] = r.y;
        // The published boxes are frames old: a backdrop laid out on its panel takes the panel's
        // box of this frame, so a panel that shrinks or closes leaves no empty backdrop behind.
        // A panel gone since gets none; one not declared this frame gives it no size.
        LayoutElementId panel{ids ? ids[i] : 0u, 0, 0, {}};
        QvHudRect last;
        if (panel.id && !qv_hud_box(panel, &last)) continue;
        if (panel.id) {
            d.width = qv_ui_grow();
            d.height = qv_ui_grow();
            d.floating.attach_to = LAYOUT_ATTACH_TO_ELEMENT_WITH_ID;
            d.floating.parent_id = panel.id;
            d.floating_offset[0] = d.floating_offset[1] = 0;
            // A panel its column cuts off gets a backdrop as tall as the part shown: the rest
            // would paint the panel on under the column's scroll cue and over the map.
            f32 top, bottom;
            // The offset is measured from the panel's own top: with the panel at 50 and the column
            // starting at 100, the backdrop starts 50 pixels down. A visible part of a pixel or
            // less, including a negative one, is skipped.
            if (qv_hud_column_cut(&last, &top, &bottom)) {
                if (bottom - top <= 1) continue;
                d.height = qv_ui_fixed(bottom - top);
                d.floating_offset[1] = top - last.y;
            }
        }
        d.pointer_mode = 1;
        d.shadow = UIShadow{UIColor{6, 10, 16, 110}, 0, 0, 56, 6, 0};
        d.backdrop_blur = 8;
        d.backdrop_opacity_enabled = 1;
        d.backdrop_opacity = 0.35f;
        qv_ui_open(&d);
        layout_close_element();
    }
}

// Draws one floating rectangle, the stroke from which the glyphs below are made. Position and size
// are unscaled units from the open parent's top left corner, and rotation is passed on unscaled.
// border_color is read just when border_width is above 0, and a scaled border is never thinner
// than a pixel.
void qv_hud_glyph_bar(QvHudBuildContext *ctx, f32 x, f32 y, f32 width, f32 height, const UIColor *fill,
                      const UIColor *border_color, f32 border_width, f32 r, f32 rotation)
{
    f32 s = ctx->ui_scale;
    UIElementDesc d{};
    d.width = qv_ui_fixed(width * s);
    d.height = qv_ui_fixed(height * s);
    d.background = *fill;
    d.corner_radius = qv_ui_radius(r * s);
    d.floating.attach_to = LAYOUT_ATTACH_TO_PARENT;
    d.floating.clip_to = 1;
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    d.floating_offset[0] = x * s;
    d.floating_offset[1] = y * s;
    d.pointer_mode = 1;
    if (border_width > 0) {
        d.border_color = *border_color;
        d.border_width = qv_ui_border(fmaxf(border_width * s, 1));
    }
    d.transform.enabled = 1;
    d.transform.rotation = rotation;
    qv_ui_open(&d);
    layout_close_element();
}

void qv_hud_glyph_bracket(QvHudBuildContext *ctx, f32 x, f32 y, f32 w, f32 h, const UIColor *color, f32 e)
{
    UIColor none{};
    // Each corner gets a horizontal stroke of 0.36 of the width, leaving a gap of 0.28 in the
    // middle; the upright strokes cover the middle 0.4 of the height. For a box of 20 by 12 that
    // is 7.2 long with a gap of 5.6, and uprights from 3.6 to 8.4.
    f32 l = 0.36f * w;
    qv_hud_glyph_bar(ctx, x, y, l, e, color, &none, 0, 0, 0);
    qv_hud_glyph_bar(ctx, x + w - l, y, l, e, color, &none, 0, 0, 0);
    qv_hud_glyph_bar(ctx, x, y + h - e, l, e, color, &none, 0, 0, 0);
    qv_hud_glyph_bar(ctx, x + w - l, y + h - e, l, e, color, &none, 0, 0, 0);
    qv_hud_glyph_bar(ctx, x, y + 0.3f * h, e, 0.4f * h, color, &none, 0, 0, 0);
    qv_hud_glyph_bar(ctx, x + w - e, y + 0.3f * h, e, 0.4f * h, color, &none, 0, 0, 0);
}

void qv_hud_legend_swatch(QvHudBuildContext *ctx, u32 kind, const QvLegendEntry *entry)
{
    f32 s = ctx->ui_scale;
    const QvPresent *scene = ctx->frame->scene;
    // A ready texture wins over the drawn glyph. The two differ in size, 32 by 20 units against 26
    // by 14, so a row can change width once the textures are ready.
    if (scene && scene->legends_ready && kind < QV_PRESENT_LEGENDS && qv_present_texture_ready(scene->legends[kind])) {
        UIElementDesc d{};
        d.width = qv_ui_fixed(32 * s);
        d.height = qv_ui_fixed(20 * s);
        d.image = texture_of(scene->legends[kind]);
        d.background = UIColor{255, 255, 255, 255};
        d.corner_radius = qv_ui_radius(3 * s);
        qv_ui_open(&d);
        layout_close_element();
        return;
    }
    UIElementDesc box{};
    box.width = qv_ui_fixed(26 * s);
    box.height = qv_ui_fixed(14 * s);
    qv_ui_open(&box);
    // The colour is packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; higher
    // bits are ignored.
    UIColor c{(f32)((entry->color >> 16) & 0xff), (f32)((entry->color >> 8) & 0xff), (f32)(entry->color & 0xff), 255};
    // A fill with zero alpha turns a bordered bar into an outline; with a radius of half its size
    // it becomes a ring.
    UIColor clear{c.r, c.g, c.b, 0};
    auto with_alpha = [&](f32 a) { return UIColor{c.r, c.g, c.b, a}; };
    switch (kind) {
    case 0:
        for (u32 i = 0; i < 4; i++) qv_hud_glyph_bar(ctx, 1 + 6.5f * (f32)i, 5.5f, 3, 3, &c, &c, 0, 1.5f, 0);
        break;
    case 1:
        qv_hud_glyph_bar(ctx, 0, 5.5f, 6, 3, &c, &c, 0, 1, 0);
        qv_hud_glyph_bar(ctx, 8, 5.5f, 6, 3, &c, &c, 0, 1, 0);
        qv_hud_glyph_bar(ctx, 16, 2, 10, 10, &clear, &c, 1.5f, 5, 0);
        break;
    case 2: {
        UIColor f = with_alpha(46);
        qv_hud_glyph_bar(ctx, 3, 1, 20, 12, &f, &c, 1.5f, 2, 0);
        // The stroke is 1.5 high at 6.25, so its middle is at 7, half the glyph's height.
        qv_hud_glyph_bar(ctx, 4, 6.25f, 18, 1.5f, &c, &c, 0, 0, -30);
        break;
    }
    case 3: {
        UIColor b = with_alpha(150);
        qv_hud_glyph_bar(ctx, 3, 1, 20, 12, &clear, &b, 1, 2, 0);
        break;
    }
    case 4: {
        UIColor f = with_alpha(110);
        qv_hud_glyph_bar(ctx, 3, 1, 20, 12, &f, &c, 2.5f, 2, 0);
        qv_hud_glyph_bar(ctx, 4, 6.25f, 18, 1.5f, &c, &c, 0, 0, -30);
        qv_hud_glyph_bar(ctx, 4, 6.25f, 18, 1.5f, &c, &c, 0, 0, 30);
        break;
    }
    case 5:
        qv_hud_glyph_bracket(ctx, 3, 1, 20, 12, &c, 1.5f);
        qv_hud_glyph_bar(ctx, 9, 3, 8, 8, &clear, &c, 1.5f, 4, 0);
        break;
    case 6:
        qv_hud_glyph_bar(ctx, 6, 0, 14, 14, &clear, &c, 1.5f, 7, 0);
        qv_hud_glyph_bar(ctx, 3, 4.5f, 18, 1.5f, &c, &c, 0, 0.75f, 0);
        qv_hud_glyph_bar(ctx, 7, 8.5f, 16, 1.5f, &c, &c, 0, 0.75f, 0);
        break;
    case 7:
        for (u32 i = 0; i < 8; i++) {
            // Steps of an eighth of a turn, pi / 4, place eight dots on a circle of radius 5.5.
            // Subtracting the dot's half size of 1.25 from the centre 13, 7 gives the 11.75 and
            // 5.75 below.
            f32 a = (f32)i * 0.785398163f;
            qv_hud_glyph_bar(ctx, 11.75f + 5.5f * cosf(a), 5.75f + 5.5f * sinf(a), 2.5f, 2.5f, &c, &c, 0, 1.25f, 0);
        }
        break;
    default:
        // Ring and dot share the centre 13, 7: 6 + 7 and 10.5 + 2.5 across, 0 + 7 and 4.5 + 2.5
        // down. Any kind from 8 up gets this glyph.
        qv_hud_glyph_bar(ctx, 6, 0, 14, 14, &clear, &c, 2, 7, 0);
        qv_hud_glyph_bar(ctx, 10.5f, 4.5f, 5, 5, &c, &c, 0, 2.5f, 0);
        break;
    }
    layout_close_element();
}
