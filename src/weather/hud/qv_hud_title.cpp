// The title card over the live county: the office, the game's name, the typed dispatch and the
// buttons that take the desk, show the case files or open the settings.
#include "weather/hud/qv_hud_front.h"

#include "lib/fmt.h"
#include "weather/hud/qv_hud_front_kit.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_campaign.h"
#include "weather/rules/qv_casefile.h"

#include <math.h>
#include <string.h>

using namespace qv_front;

const char *const qv_title_lines[QV_TITLE_LINES] = {
    "DISPATCH 06:00 \xC2\xB7 TO: THE NEW FORECASTER",
    "The western farms are parched.",
    "The parade marches at noon. A storm is due by two.",
    "You cannot stop the weather. You can nudge it.",
};

u32 qv_title_typed(f32 t)
{
    // A thousandth of a byte absorbs the rounding of t, so a line ends exactly on its time.
    f64 n = ((f64)t - 0.5) * 75.0 + 1e-3;
    return n >= 1.0 ? (u32)n : 0;
}

void qv_title_dispatch(const QvGame *g, Allocator *a, const char *lines[QV_TITLE_LINES])
{
    for (u32 i = 0; i < QV_TITLE_LINES; i++) lines[i] = qv_title_lines[i];
    u32 next = qv_next_open_case_file(g);
    if (next == 0) return;
    QvCaseFile info;
    qv_case_file_info(&info, next);
    lines[0] = fmt_alloc(a, "DISPATCH 06:00 \xC2\xB7 % \xC2\xB7 TO: THE FORECASTER", info.code).value;
    lines[1] = fmt_alloc(a, "%.", info.title).value;
    lines[2] = fmt_alloc(a, "%", info.summary).value;
}

u32 qv_title_line_shown(const char *const lines[QV_TITLE_LINES], u32 line, u32 typed)
{
    if (line >= QV_TITLE_LINES) return 0;
    u32 before = 0;
    for (u32 i = 0; i < line; i++) before += (u32)strlen(lines[i]);
    const char *text = lines[line];
    u32 length = (u32)strlen(text);
    u32 k = typed > before ? typed - before : 0;
    if (k >= length) return length;
    // A cut inside a character shows the text before that character.
    while (k > 0 && ((u8)text[k] & 0xC0) == 0x80) k--;
    return k;
}

// ---- the title's state and keys ----

bool qv_title_is_shown(const QvHudState *s) { return s->title.shown != 0; }

void qv_title_show_again(QvHudState *s)
{
    s->title.shown = 1;
    s->title.time = 10;
}

void qv_title_hide(QvHudState *s) { s->title.shown = 0; }

u32 qv_hud_take_desk(QvHudState *s, QvGame *g)
{
    u32 n = qv_next_open_case_file(g);
    if (n > 5) n = 0;
    s->title.shown = 0;
    s->auto_start = 1;
    if (n == 0 && !qv_case_file_unlocked(g, 1)) qv_coach_request(s, true); // the first never passed
    g->open_request = n + 1;
    return n + 1;
}

// The shift's weather behind the title at double speed, stopping 10 ticks before its end.
static void title_weather(QvGame *g, f32 dt)
{
    u32 length = g->world.shift_ticks ? g->world.shift_ticks : (u32)QV_SHIFT_TICKS;
    if (g->world.outcome != 0 || g->world.tick + 10 >= length) return;
    g->accumulator += (f64)dt * 2.0;
    const f64 step = (f64)0.1f;
    while (g->accumulator >= step) {
        g->accumulator -= step;
        if (g->world.outcome != 0 || g->world.tick + 10 >= length) break;
        qv_live_tick(g);
    }
}

void qv_title_keys(QvHudState *s, QvGame *g, const JxInputState *in, f32 dt)
{
    s->title.time += dt;
    title_weather(g, dt);
    if (qv_key_enter(in) || qv_key_pressed(in, JX_KEY_SPACE)) qv_hud_take_desk(s, g);
    else if (qv_key_pressed(in, JX_KEY_C)) s->title.shown = 0;
}

void qv_hud_title_card(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    QvGame *g = ctx->game;
    Allocator *a = &ctx->scratch;
    f32 s = ctx->ui_scale, t = st->title.time;
    f32 f = fminf(fmaxf(1.5f * t, 0.0f), 1.0f);
    u32 n = qv_title_typed(t);

    // On a short window at a large text size the card is taller than the room the scrim's margins
    // leave: the margins give way first (keeping their 7 : 6 split), then the card scrolls, so its
    // lines are never squeezed over each other.
    LayoutElementId card_id = qv_hud_id("QvTitleCard");
    LayoutScrollContainerData scroll = layout_get_scroll_container_data(card_id);
    f32 vh = (f32)ctx->frame->height, top = 70 * s, bottom = 60 * s;
    const f32 left = 56 * s, right = 40 * s; // the scrim's margins beside the card
    if (scroll.found && scroll.content_dimensions.height + top + bottom > vh) {
        f32 spare = fmaxf(vh - scroll.content_dimensions.height, 16 * s);
        top = spare * 7 / 13;
        bottom = spare * 6 / 13;
    }

    UIElementDesc scrim{};
    scrim.id = qv_hud_id("QvTitleScrim");
    scrim.width = qv_ui_grow();
    scrim.height = qv_ui_grow();
    scrim.padding = LayoutPadding{left, right, top, bottom};
    scrim.align_y = LAYOUT_ALIGN_Y_CENTER;
    scrim.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    scrim.floating.z_index = 10;
    qv_ui_open(&scrim);
    qv_hud_mark_panel(ctx, QV_PANEL_TITLE);

    // A career not saved, or damaged, is told here, before any shift is played: the player must
    // not take a fresh or partial career for theirs. Told on a short window, the card widens so
    // the lines fit it without scrolling; its width is the window's, not the lines' of a frame.
    String not_saved = g->not_saved_told ? qv_not_saved_text(a) : String{"", 0};
    String damaged = qv_career_damage_text(&g->career_damage, a);
    bool told = not_saved.len || damaged.len;
    f32 vw = (f32)ctx->frame->width;
    f32 card_w = told && ctx->compact ? fmaxf(fminf(780 * s, vw - left - right), 560 * s) : 560 * s;

    UIElementDesc card{};
    card.id = card_id;
    card.width = qv_ui_fixed(card_w);
    card.padding = LayoutPadding{40 * s, 40 * s, 36 * s, 36 * s};
    card.child_gap = (u16)(14 * s);
    card.direction = LAYOUT_TOP_TO_BOTTOM;
    card.background = UIColor{12, 24, 36, 200 * f};
    card.corner_radius = qv_ui_radius(16 * s);
    card.border_color = UIColor{62, 98, 118, 255 * f};
    card.border_width = qv_ui_border(1);
    card.shadow = UIShadow{UIColor{0, 0, 0, 120 * f}, 0, 10 * s, 40 * s, 0, 0};
    card.opacity_enabled = 1;
    card.opacity = f;
    card.transform.enabled = 1;
    card.transform.translate_x = -30 * s * (1 - f);
    card.clip.vertical = 1;
    if (scroll.found && scroll.scroll_position) card.clip.child_offset_y = scroll.scroll_position->y;
    qv_ui_open(&card);

    QvRegionTerms terms;
    qv_region_terms(&terms, g->scenario);
    qv_hud_text_s(ctx, fmt_alloc(a, "% \xC2\xB7 OFFICE OF ATMOSPHERIC INTERVENTIONS", terms.county_title), 13, &k_pale,
                  700);

    UIElementDesc name_row{};
    name_row.child_gap = (u16)(18 * s);
    name_row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&name_row);
    qv_hud_icon(ctx, 3, 96);
    column(ctx, 0);
    // The name stacked in two halves, the second in amber.
    qv_hud_text_z(ctx, "QUOR", 52, &k_light, 700);
    qv_hud_text_z(ctx, "VANE", 52, &k_amber, 700);
    layout_close_element();
    layout_close_element();

    UIElementDesc dispatch{};
    dispatch.width = qv_ui_grow();
    dispatch.padding = LayoutPadding{18 * s, 18 * s, 14 * s, 14 * s};
    dispatch.child_gap = (u16)(5 * s);
    dispatch.direction = LAYOUT_TOP_TO_BOTTOM;
    dispatch.background = k_paper;
    dispatch.corner_radius = qv_ui_radius(4 * s);
    dispatch.border_color = k_stamp;
    dispatch.border_width = LayoutBorderWidth{4 * s, 0, 0, 0, 0};
    qv_ui_open(&dispatch);
    static const f32 sizes[QV_TITLE_LINES] = {12, 18, 18, 18};
    static const u16 weights[QV_TITLE_LINES] = {700, 600, 600, 700};
    const char *lines[QV_TITLE_LINES];
    qv_title_dispatch(g, a, lines);
    for (u32 i = 0; i < QV_TITLE_LINES; i++) {
        u32 k = qv_title_line_shown(lines, i, n);
        // An untyped line keeps its height with a space.
        const char *text = k ? lines[i] : " ";
        qv_hud_text(ctx, text, k ? k : 1, sizes[i], i == 0 ? &k_stamp : &k_ink, weights[i]);
    }
    layout_close_element();

    static const UIColor k_warning{236, 152, 92, 255};
    if (not_saved.len) qv_hud_paragraph(ctx, not_saved.value, not_saved.len, 14, &k_warning, 700);
    if (damaged.len) qv_hud_paragraph(ctx, damaged.value, damaged.len, 14, &k_warning, 700);

    bool first = g->progress.shifts[0].attempts == 0;
    UIElementDesc buttons{};
    buttons.width = qv_ui_grow();
    buttons.padding = LayoutPadding{0, 0, 6 * s, 0};
    buttons.child_gap = (u16)(14 * s);
    buttons.align_y = LAYOUT_ALIGN_Y_CENTER;
    buttons.opacity_enabled = 1;
    buttons.opacity = n < QV_TITLE_BUTTONS_AT ? 0.55f : 1.0f;
    qv_ui_open(&buttons);
    static const UIColor start{46, 120, 74, 255}, start_hover{60, 150, 94, 255};
    static const UIColor dark{30, 58, 76, 245}, dark_hover{48, 76, 92, 255};
    const char *label = "TAKE THE DESK  \xE2\x86\x92";
    if (!first) {
        QvCaseFile next;
        qv_case_file_info(&next, qv_next_open_case_file(g));
        label = fmt_alloc(a, "CONTINUE \xC2\xB7 %  \xE2\x86\x92%", next.code, "").value;
    }
    if (qv_hud_button(ctx, QV_BTN_TITLE_START, label, 0, 54, &start, &start_hover, &k_paper, 20)) qv_hud_take_desk(st, g);
    if (qv_hud_button(ctx, QV_BTN_TITLE_FILES, "CASE FILES  C", 0, 54, &dark, &dark_hover, &k_light, 15))
        st->title.shown = 0;
    layout_close_element();

    UIElementDesc hint{};
    hint.width = qv_ui_grow();
    hint.child_gap = (u16)(10 * s);
    hint.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&hint);
    qv_hud_text_z(ctx,
                  first ? "Enter to begin \xC2\xB7 a short guided first shift teaches the controls"
                        : "Enter to continue \xC2\xB7 C for all case files",
                  13, &k_pale, 0);
    qv_hud_spacer(ctx);
    if (qv_hud_button(ctx, QV_BTN_TITLE_SETTINGS, "SETTINGS  O", 0, 30, &dark, &dark_hover, &k_light, 12) &&
        !qv_settings_is_open(st))
        qv_settings_open(st, ctx->game); // nothing runs behind the title: it pauses nothing
    layout_close_element();

    layout_close_element(); // card
    layout_close_element(); // scrim
}
