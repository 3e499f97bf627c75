// The toast: its posts, what the other parts ask of it, and its panel, which comes to rest in the
// free view above the tool tray, clear of the pointer and of the guide's card.
#include "weather/hud/qv_hud_toast.h"

#include "weather/hud/qv_hud.h"
#include "weather/hud/qv_hud_coach_place.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_note_place.h"

#include <math.h>
#include <string.h>

static const UIColor k_white{236, 238, 230, 255};
static const UIColor k_green{128, 212, 156, 255};
static const UIColor k_orange{236, 152, 92, 255};

// ---- posts ----

u32 qv_hud_cut_utf8(const char *text, u32 length, u32 max)
{
    u32 n = length < max ? length : max;
    // A cut inside a UTF-8 sequence backs off to its lead byte, which goes too.
    if (n < length)
        while (n > 0 && ((u8)text[n] & 0xC0) == 0x80) n--;
    return n;
}

void qv_hud_post_toast(QvHudState *s, const char *text, u32 length, u32 style, const char *caption)
{
    u32 n = qv_hud_cut_utf8(text, length, QV_HUD_TOAST_BYTES - 1);
    memcpy(s->toast.text, text, n);
    s->toast.text[n] = 0;
    s->toast.length = n;
    s->toast.age = 0;
    s->toast.style = style;
    s->toast.caption = caption;
    s->toast.paused_tail = 0;
    s->toast.serial += 1;
}

void qv_hud_post_toast_cstr(QvHudState *s, const char *text, u32 style, const char *caption)
{
    qv_hud_post_toast(s, text, (u32)strlen(text), style, caption);
}

void qv_toast_paused_tail(QvHudState *s, const char *suffix)
{
    QvToast &t = s->toast;
    u32 tail = (u32)strlen(suffix);
    if (tail && t.length >= tail && !memcmp(t.text + t.length - tail, suffix, tail)) t.paused_tail = tail;
}

void qv_toast_follows_clock(QvHudState *s, const QvGame *g)
{
    QvToast &t = s->toast;
    if (!t.paused_tail || g->paused) return;
    t.length = t.paused_tail <= t.length ? t.length - t.paused_tail : 0;
    t.text[t.length] = 0;
    t.paused_tail = 0;
}

// ---- what the other parts ask of the toast ----

void qv_toast_tick(QvHudState *s, f32 dt) { s->toast.age += dt; }

void qv_toast_retire(QvHudState *s, const char *text)
{
    QvToast &t = s->toast;
    u32 n = (u32)strlen(text);
    if (t.age < 3.5f && t.length == n && !memcmp(t.text, text, n)) t.age = 3.5f;
}

void qv_toast_dismiss(QvHudState *s) { s->toast.age = 100; }

bool qv_toast_just_posted(const QvHudState *s) { return s->toast.length > 0 && s->toast.age == 0.0f; }

bool qv_toast_shows(const QvHudState *s, const char *caption)
{
    const QvToast &t = s->toast;
    return t.age < 3.5f && t.caption && strcmp(t.caption, caption) == 0;
}

bool qv_toast_home(const QvHudState *s, QvHudRect *out)
{
    const QvToast &t = s->toast;
    if (!(t.length > 0 && t.age < 3.5f && t.home.width > 0)) return false;
    *out = t.home;
    return true;
}

bool qv_toast_begins(const QvHudState *s, const char *prefix)
{
    u32 n = (u32)strlen(prefix);
    return s->toast.length >= n && memcmp(s->toast.text, prefix, n) == 0;
}

// ---- the panel ----

void qv_hud_toast(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    const QvGame *g = ctx->game;
    const QvToast &t = st->toast;
    if (qv_coach_mutes_notes(st) && t.style == 0) return;
    bool running = g->phase == QV_PHASE_RUNNING;
    f32 target = t.length != 0 && t.age < 3.5f && running ? 1.0f : 0.0f;
    LayoutElementId key = qv_hud_id("QvToastT");
    f32 a = ui_animate(ctx->frame->ui, &key, target);
    if (a < 0.01f || t.length == 0 || !running) return;
    f32 s = ctx->ui_scale;
    const UIColor &k = t.style ? k_orange : k_green;

    // The toast keeps to the free view between the desk's columns, centred there and wrapping its
    // text when the view is narrow: its band above the tool tray runs past the columns' feet.
    QvHudRect area;
    qv_hud_card_area(&area, ctx);
    f32 vw = (f32)ctx->frame->width, m = 10 * s;
    if (!(area.width > 0)) area = QvHudRect{0, 0, vw, (f32)ctx->frame->height};
    f32 room = fmaxf(area.width - 2 * m, 200 * s);
    f32 centre = area.x + area.width / 2;
    const char *caption = t.caption ? t.caption : "NOTED";
    u32 n = t.length < QV_HUD_TOAST_BYTES ? t.length : QV_HUD_TOAST_BYTES - 1;
    f32 wide = fminf(room, 36 * s + qv_hud_text_width_z(ctx, caption, 11, 700) + 16 * s + 10 * s +
                               qv_hud_text_width(ctx, t.text, n, 14, 600) + 2);

    QvHudRect b;
    f32 y = qv_hud_box(qv_hud_id("QvToolTray"), &b) ? b.y - 10 * s : (f32)ctx->frame->height - 190 * s;
    if (g->preview_active && qv_hud_box(qv_hud_id("QvToolHint"), &b)) y = fminf(y, b.y - 10 * s);
    if (qv_hud_box(qv_hud_id("QvFastForward"), &b)) y = fminf(y, b.y - 8 * s);
    // Above the key hints, too, where a wide toast reaches over them.
    if (qv_hud_box(qv_hud_id("QvHelp"), &b) && centre + wide / 2 > b.x && centre - wide / 2 < b.x + b.width)
        y = fminf(y, b.y - 10 * s);
    QvHudRect last;
    bool drawn = qv_hud_box(qv_hud_id("QvToast"), &last) && last.height > 0;
    f32 tall = drawn ? last.height : 40 * s, rise = 12 * s;
    st->toast.home = QvHudRect{centre - wide / 2, y - tall, wide, tall};
    // A toast the player put the pointer on holds still. Else it comes to rest clear of the
    // pointer and of the guide's card, which places itself off the toast's usual spot when it can.
    if (st->toast.placed == t.serial + 1 && drawn && qv_note_under_pointer(ctx, last)) {
        centre = st->toast.at[0];
        y = st->toast.at[1];
    } else {
        // And clear of what the guide's step names: the cloud it asks to click, its name and tag.
        QvHudRect avoid[1 + QV_COACH_NAMED_RECTS];
        u32 n = (st->panel_mask_prev & (1u << QV_PANEL_COACH)) && qv_hud_box(qv_hud_id("QvCoach"), avoid) &&
                avoid[0].width > 0;
        n += qv_note_named_rects(ctx, QV_PANEL_TOAST, avoid + n);
        // Up the free view, never below its place over the tray.
        QvHudRect band{area.x, area.y, area.width, st->toast.home.y + tall - area.y};
        QvHudRect at = qv_note_give_way(ctx, st->toast.home, band, avoid, n, rise);
        centre = at.x + wide / 2;
        y = at.y + tall;
    }
    st->toast.at[0] = centre;
    st->toast.at[1] = y;
    st->toast.placed = t.serial + 1;

    UIElementDesc d{};
    d.id = qv_hud_id("QvToast");
    d.width = UISizingAxis{0, room, LAYOUT_SIZING_FIT};
    d.height = UISizingAxis{40 * s, 0, LAYOUT_SIZING_FIT};
    d.padding = LayoutPadding{18 * s, 18 * s, 6 * s, 6 * s};
    d.child_gap = (u16)(10 * s);
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    d.background = UIColor{20, 30, 40, 240 * a};
    d.corner_radius = qv_ui_radius(10 * s);
    d.border_color = k;
    d.border_width = qv_ui_border(1.5f * s);
    d.shadow = UIShadow{UIColor{0, 0, 0, 150 * a}, 0, 6 * s, 20 * s, 0, 0};
    d.opacity_enabled = 1;
    d.opacity = a;
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.z_index = 32;
    d.floating.attach_element = 5; // bottom centre
    d.floating.attach_parent = 3;  // on the root's top centre
    // It shows no control: a click on it is meant for what lies under it.
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    d.floating_offset[0] = centre - vw / 2;
    d.floating_offset[1] = y + rise * (1 - a);
    qv_ui_open(&d);
    qv_hud_mark_panel(ctx, QV_PANEL_TOAST);
    qv_hud_chip(ctx, caption, &k);
    qv_hud_text(ctx, t.text, n, 14, &k_white, 600);
    layout_close_element();
}
