// qv_hud_settings.h: the settings page's state and the steps that open and close it. The page
// stands over everything; opened during a running shift it pauses the clock, and closing it lets
// the clock run again only when it ran before. The page itself is declared in qv_hud_front.h.
#pragma once

#include "engine/ui/ui_widgets.h"
#include "lib/base.h"

struct QvGame;
struct QvHudState;
struct QvHudFrame;

struct QvSliderRecord {
    f32 shown_percent;
    UISlider slider;
};

struct QvHudSettings {
    u32 open;
    QvSliderRecord sliders[4]; // master, music, ambience, effects
    u32 volumes_loaded;        // the sliders took the director's levels since the page opened
    u32 focus;                 // the control the keys stand on, 0..6
    u32 focus_shown;           // a key moved the focus: its ring shows
    u32 paused;                // the page paused the clock
    u32 resume;                // and the clock ran before
};

bool qv_settings_is_open(const QvHudState *state);
// The record of sound-level slider row 0..3, and whether the keys' focus stands on control
// (0..3 the sliders, 4 mute, 5 the text size, 6 DONE) with its ring shown.
QvSliderRecord *qv_settings_slider(QvHudState *state, u32 row);
bool qv_settings_focused(const QvHudState *state, u32 control);
// Opens the page with no focus shown; the sliders take the director's levels afresh.
void qv_settings_open(QvHudState *state, QvGame *game);
// Closes the settings page; a shift it paused runs again only when it ran before.
void qv_hud_close_settings(QvHudState *state, QvGame *game);
// The page's keys: Escape closes it, the arrows and Tab move the focus, the levels and the text
// size step, and Enter acts on the focus.
void qv_hud_settings_keys(QvHudState *state, QvHudFrame *frame);
