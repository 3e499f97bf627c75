// The settings page over everything: the four sound levels and the mute switch (through the
// audio director), the text and UI size, and DONE, which lets a shift it paused run again.
#include "weather/hud/qv_hud_front.h"

#include "lib/fmt.h"
#include "weather/hud/qv_hud_front_kit.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_page.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_prefs.h"

#include <math.h>
#include <string.h>

using namespace qv_front;

// ---- opening, closing and the page's keys ----

bool qv_settings_is_open(const QvHudState *s) { return s->settings.open != 0; }

// A row past 3 falls back to slider 0, so the pointer always lands inside the four sliders.
QvSliderRecord *qv_settings_slider(QvHudState *s, u32 row) { return &s->settings.sliders[row < 4 ? row : 0]; }

// Controls are numbered in page order: 0 to 3 the sound levels, 4 mute, 5 text size, 6 DONE. While
// the focus is hidden this is false even for the control it rests on.
bool qv_settings_focused(const QvHudState *s, u32 control)
{
    return s->settings.focus_shown && s->settings.focus == control;
}

// Shared by Escape, Enter on DONE and the DONE button.
void qv_hud_close_settings(QvHudState *s, QvGame *g)
{
    s->settings.open = 0;
    // Touches the pause only if the page itself paused the shift and that shift is still running;
    // if the phase changed meanwhile, the game's own flag stands.
    if (s->settings.paused && g->phase == QV_PHASE_RUNNING) g->paused = s->settings.resume ? 0 : 1;
    // Cleared so that a second close cannot change the game's pause again.
    s->settings.paused = 0;
}

// Expects the page to be closed: a repeat call would find the shift already paused by the first
// one and drop the note to resume it.
void qv_settings_open(QvHudState *s, QvGame *g)
{
    s->settings.open = 1;
    s->settings.focus = 0;
    s->settings.focus_shown = 0;
    s->settings.volumes_loaded = 0; // the page takes the levels afresh
    if (g->phase == QV_PHASE_RUNNING && !g->paused) {
        s->settings.paused = 1;
        s->settings.resume = 1;
        g->paused = 1;
    } else {
        // Either no shift is running or it was paused beforehand, so closing must leave the pause
        // as it finds it.
        s->settings.paused = 0;
        s->settings.resume = 0;
    }
}

// Runs in a fixed order: Escape, then focus moves, then level or size changes, then Enter. A move
// and a change in the same frame therefore act on the newly focused control.
void qv_hud_settings_keys(QvHudState *s, QvHudFrame *f)
{
    const JxInputState *in = s->turns.modal_this_frame ? &s->turns.modal_input : f->input;
    QvGame *g = f->game;
    if (qv_key_pressed(in, JX_KEY_ESCAPE)) {
        qv_hud_close_settings(s, g);
        return;
    }
    i32 tab = qv_key_down(in, JX_KEY_LEFT_SHIFT) || qv_key_down(in, JX_KEY_RIGHT_SHIFT) ? -1 : 1;
    i32 m = (i32)qv_key_presses(in, JX_KEY_DOWN) - (i32)qv_key_presses(in, JX_KEY_UP) +
            tab * (i32)qv_key_presses(in, JX_KEY_TAB);
    // Counts presses regardless of direction, so an Up and a Down that cancel out in m still bring
    // the focus into view.
    u32 moves = qv_key_presses(in, JX_KEY_UP) + qv_key_presses(in, JX_KEY_DOWN) + qv_key_presses(in, JX_KEY_TAB);
    if (moves) {
        // Takes one step off towards zero. Two Downs in one frame on a fresh page give m = 2, then
        // 1, and the focus goes from 0 to 1.
        if (!s->settings.focus_shown) m -= m > 0 ? 1 : m < 0 ? -1 : 0; // the first key only shows the focus
        // The remainder of a negative number is negative in C++, hence the added 7: from control
        // 0, m = -1 gives -1, then 6, which is DONE.
        s->settings.focus = (u32)((((i32)s->settings.focus + m) % 7 + 7) % 7);
        s->settings.focus_shown = 1;
    }
    i32 h = (i32)qv_key_presses(in, JX_KEY_RIGHT) - (i32)qv_key_presses(in, JX_KEY_LEFT);
    i32 p = (i32)qv_key_presses(in, JX_KEY_PAGE_UP) - (i32)qv_key_presses(in, JX_KEY_PAGE_DOWN);
    bool home = qv_key_pressed(in, JX_KEY_HOME), end = qv_key_pressed(in, JX_KEY_END);
    u32 focus = s->settings.focus;
    // Does not ask for a visible focus: on a freshly opened page Right already raises the master
    // level, and the focus then shows.
    if (focus <= 3 && (h || p || home || end) && f->audio) {
        const QvAudioSettings &a = f->audio->settings;
        f32 current = focus == 0 ? a.master : focus == 1 ? a.music : focus == 2 ? a.ambience : a.effects;
        // Home wins over End, and both win over steps. From 0.50, two Rights and one Page Down
        // give 0.50 + 0.10 - 0.25 = 0.35.
        f32 level = home ? 0.0f : end ? 1.0f : current + 0.05f * (f32)h + 0.25f * (f32)p;
        // Shows the level the director hands back rather than the one asked for, so the slider
        // follows what was really set.
        s->settings.sliders[focus].shown_percent = 100.0f * qv_audio_set_level(f->audio, focus, level);
        s->settings.focus_shown = 1;
    }
    if (focus == 5 && (h || home || end)) {
        // Signed, so Left at size 0 gives -1 and is held at 0. Arrow keys stop at the ends,
        // whereas Enter and the button wrap round.
        i32 index = home ? 0 : end ? 3 : (i32)s->text_size + h;
        index = index < 0 ? 0 : index > 3 ? 3 : index;
        qv_hud_set_text_size(s, (u32)index);
        s->settings.focus_shown = 1;
    }
    if (!qv_key_enter(in)) return;
    // With no focus in view, Enter presses nothing: it moves the focus to DONE, and a second Enter
    // closes the page.
    if (!s->settings.focus_shown) {
        s->settings.focus_shown = 1;
        s->settings.focus = 6;
    } else if (focus == 4) {
        if (f->audio) {
            QvAudioSettings next = f->audio->settings;
            next.muted = next.muted ? 0 : 1;
            qv_audio_apply_settings(f->audio, &next);
        }
    } else if (focus == 5) {
        qv_hud_set_text_size(s, (s->text_size + 1) % 4);
    } else if (focus == 6) {
        qv_hud_close_settings(s, g);
    }
}

static const UIColor k_secondary{176, 194, 202, 255};
static const UIColor k_idle{30, 58, 76, 245};
static const UIColor k_hover{48, 76, 92, 255};

static f32 clamp01(f32 v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Flips only the muted flag and keeps the four levels, held to 0..1, so unmuting returns to them.
// A ready director gets its bus gains and effects updated and its save delay set; otherwise the
// settings are saved right here.
static void toggle_mute(QvAudioDirector *audio)
{
    QvAudioSettings &a = audio->settings;
    a.master = clamp01(a.master);
    a.music = clamp01(a.music);
    a.ambience = clamp01(a.ambience);
    a.effects = clamp01(a.effects);
    a.muted = a.muted ? 0 : 1;
    if (audio->ready) {
        qv_audio_set_bus_gains(audio);
        qv_audio_relevel_effects(audio);
        audio->save_delay = 0.5f;
    } else {
        qv_audio_save_settings(&a);
    }
}

static void sound_section(QvHudBuildContext *ctx, QvAudioDirector *audio)
{
    QvHudState *st = ctx->state;
    f32 s = ctx->ui_scale;
    const f32 levels[4] = {audio->settings.master, audio->settings.music, audio->settings.ambience,
                           audio->settings.effects};
    // Loaded once per opening. Later frames keep the shown percent, which the keys write too,
    // instead of overwriting it from the director.
    if (!st->settings.volumes_loaded) {
        st->settings.volumes_loaded = 1;
        for (u32 r = 0; r < 4; r++) st->settings.sliders[r].shown_percent = 100 * levels[r];
    }
    qv_hud_text_z(ctx, "SOUND", 13, &k_secondary, 700);
    static const char *const labels[4] = {"Master", "Music", "Ambience", "Effects"};
    for (u32 r = 0; r < 4; r++) {
        // The rows drag from the shown level, which the settings keys also move.
        st->settings.sliders[r].slider.value = st->settings.sliders[r].shown_percent;
        qv_audio_settings_panel(ctx, r, labels[r], levels[r]);
    }
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.child_gap = (u16)(12 * s);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    // Read before the button is handled, so a click changes the caption and colour from the next
    // frame on.
    bool muted = audio->settings.muted != 0;
    static const UIColor off{120, 50, 40, 255};
    if (qv_hud_button(ctx, QV_BTN_MUTE, muted ? "SOUND OFF  M" : "SOUND ON  M", 160, 34, muted ? &off : &k_idle,
                      &k_hover, &k_light, 13))
        toggle_mute(audio);
    qv_hud_text_z(ctx, "Mute keeps your levels.", 12, &k_secondary, 0);
    layout_close_element();

    UIElementDesc divider{};
    divider.width = qv_ui_grow();
    divider.height = qv_ui_fixed(1);
    divider.margin[2] = 6 * s;
    divider.margin[3] = 6 * s;
    divider.background = UIColor{62, 98, 118, 255};
    qv_ui_open(&divider);
    layout_close_element();
}

static void display_section(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    f32 s = ctx->ui_scale;
    qv_hud_text_z(ctx, "DISPLAY", 13, &k_secondary, 700);
    UIElementDesc row{};
    row.width = qv_ui_grow();
    row.child_gap = (u16)(12 * s);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    UIElementDesc caption{};
    caption.width = qv_ui_fixed(110 * s);
    qv_ui_open(&caption);
    qv_hud_text_z(ctx, "Text + UI size", 15, &k_light, 600);
    layout_close_element();
    static const u32 percents[4] = {90, 100, 115, 130};
    // Indexed by the stored text size, 0 to 3; a value outside that range is shown as 100.
    u32 pct = st->text_size < 4 ? percents[st->text_size] : 100;
    // Each % in the format takes one argument, so the sign itself is passed as the second: 115 and
    // '%' give "115%".
    String label = fmt_alloc(&ctx->scratch, "%%", pct, '%');
    // Steps through the sizes and wraps, so 130 is followed by 90.
    if (qv_hud_button(ctx, QV_BTN_UI_SCALE, label.value, 90, 34, &k_idle, &k_hover, &k_amber, 15))
        qv_hud_set_text_size(st, (st->text_size + 1) % 4);
    static const char hint[] = "Click, or Left/Right: 90 / 100 / 115 / 130%. Saved for next time.";
    qv_hud_paragraph(ctx, hint, sizeof hint - 1, 12, &k_secondary, 0);
    layout_close_element();
    // A window too small for the chosen size shows a smaller one; the choice stays as made.
    u32 in_use = (u32)lroundf(ctx->text_scale * 100);
    if (in_use < pct) {
        String note = fmt_alloc(&ctx->scratch, "In use: %% \xC2\xB7 the largest this window fits. %% returns in a larger window.",
                                in_use, '%', pct, '%');
        qv_hud_paragraph(ctx, note.value, note.len, 12, &k_amber, 600);
    }
}

void qv_hud_settings(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    QvGame *g = ctx->game;
    if (!st->settings.open) return;
    // Without a director the page still shows (and closes) without its sound rows.
    QvAudioDirector *audio = ctx->frame ? ctx->frame->audio : nullptr;
    f32 s = ctx->ui_scale;
    // Stays set while the page is built and is cleared at the very end; a return added in between
    // would leave it set and the scrim open.
    ctx->ignore_modal = 1;
    open_scrim(ctx, "QvSettingsScrim", UIColor{6, 13, 20, 246}, 60, QV_PANEL_SETTINGS);

    // Not zeroed here: the panel call below fills it in, so the page's own colours, border and gap
    // must be set after that call.
    UIElementDesc panel;
    qv_hud_panel_decl(ctx, &panel, qv_hud_id("QvSettings"), 520);
    panel.background = UIColor{15, 32, 47, 255};
    panel.border_color = k_amber;
    panel.border_width = qv_ui_border(1.5f * s);
    panel.child_gap = (u16)(8 * s);
    qv_ui_open(&panel);

    UIElementDesc title{};
    title.width = qv_ui_grow();
    title.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&title);
    qv_hud_text_z(ctx, "SETTINGS", 22, &k_light, 700);
    qv_hud_spacer(ctx);
    qv_hud_text_z(ctx, "O / Esc to close", 12, &k_secondary, 0);
    layout_close_element();

    // The strip appears only during a running shift, and its wording follows the resume flag that
    // closing will act on.
    if (g->phase == QV_PHASE_RUNNING) {
        UIElementDesc clock{};
        clock.id = qv_hud_id("QvSettingsClock");
        clock.width = qv_ui_grow();
        clock.padding = LayoutPadding{10 * s, 10 * s, 6 * s, 6 * s};
        clock.child_gap = (u16)(8 * s);
        clock.align_y = LAYOUT_ALIGN_Y_CENTER;
        clock.background = UIColor{240, 200, 112, 30};
        clock.corner_radius = qv_ui_radius(6 * s);
        qv_ui_open(&clock);
        qv_hud_chip(ctx, "SHIFT PAUSED", &k_amber);
        qv_hud_text_z(ctx,
                      st->settings.resume ? "Resumes when you close. Keys here never touch the shift."
                                          : "Stays paused when you close. Keys here never touch the shift.",
                      12, &k_light, 0);
        layout_close_element();
    }
    if (audio) sound_section(ctx, audio);
    display_section(ctx);

    UIElementDesc foot{};
    foot.width = qv_ui_grow();
    foot.padding = LayoutPadding{0, 0, 8 * s, 0};
    foot.child_gap = (u16)(10 * s);
    foot.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&foot);
    static const char keys[] =
        "Keys: Tab / Up / Down move \xC2\xB7 Left/Right 5% \xC2\xB7 PgUp/PgDn 25% \xC2\xB7 Home/End \xC2\xB7 Enter press";
    qv_hud_paragraph(ctx, keys, sizeof keys - 1, 11, &k_secondary, 0);
    static const UIColor done{46, 120, 74, 255}, done_hover{60, 150, 94, 255};
    // The button call stands first so that it is laid out on every pass; open is read after it.
    // Closing here does not cut the build short, so the elements below are still closed in step.
    if (qv_hud_button(ctx, QV_BTN_SETTINGS_CLOSE, "DONE", 120, 36, &done, &done_hover, &k_light, 14) &&
        st->settings.open)
        qv_hud_close_settings(st, g);
    layout_close_element();
    layout_close_element(); // panel

    // Only the three buttons, controls 4 to 6, get their ring here; a focus on a level row draws
    // none at this point.
    if (st->settings.focus_shown && st->settings.focus > 3) {
        u32 button = st->settings.focus == 4 ? QV_BTN_MUTE : st->settings.focus == 5 ? QV_BTN_UI_SCALE
                                                                                      : QV_BTN_SETTINGS_CLOSE;
        qv_hud_focus_ring(ctx, qv_hud_button_id(button));
    }
    layout_close_element(); // scrim
    ctx->ignore_modal = 0;
}
