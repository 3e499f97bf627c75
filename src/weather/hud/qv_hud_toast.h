// qv_hud_toast.h: the toast, the one short note at a time the HUD posts over the view (a refusal,
// a filing, a reminder). A post replaces the note before it; the note fades after 3.5 s. Texts are
// cut to at most 159 bytes on a UTF-8 boundary. Lane 0; nothing fails.
#pragma once

#include "lib/base.h"
#include "weather/present/qv_present.h"

struct QvGame;
struct QvHudBuildContext;
struct QvHudState;

enum { QV_HUD_TOAST_BYTES = 160 };

// The toast's state, written by its posts and by its panel.
struct QvToast {
    char text[QV_HUD_TOAST_BYTES];
    u32 length;
    f32 age;      // seconds since posted; 100 at start
    u32 style;    // 0 note, 1 warning or confirm
    const char *caption;
    u32 paused_tail; // bytes at the end that are true only while the clock is paused
    u32 serial;      // counts the posts: a new toast is placed anew
    QvHudRect home;  // where the toast stands when no guide's card is in its way
    // Where the toast was placed last (its bottom centre) and the serial + 1 of the toast placed.
    f32 at[2];
    u32 placed;
};

// The length of text cut to at most max bytes, backing off a split UTF-8 sequence.
u32 qv_hud_cut_utf8(const char *text, u32 length, u32 max);
// Copies at most 159 bytes of text (cut before a split UTF-8 sequence) into the toast with age 0.
void qv_hud_post_toast(QvHudState *state, const char *text, u32 length, u32 style, const char *caption);
void qv_hud_post_toast_cstr(QvHudState *state, const char *text, u32 style, const char *caption);
// The note's last words, suffix, are true only while the clock is paused (when it ends so).
void qv_toast_paused_tail(QvHudState *state, const char *suffix);
// Those words go once the clock runs.
void qv_toast_follows_clock(QvHudState *state, const QvGame *game);
// The note ages with the frame's seconds.
void qv_toast_tick(QvHudState *state, f32 dt);
// The note fades out now when it still says text.
void qv_toast_retire(QvHudState *state, const char *text);
// The note is gone at once.
void qv_toast_dismiss(QvHudState *state);
// A note was posted since the last frame's tick; and whether the note begins with prefix.
bool qv_toast_just_posted(const QvHudState *state);
bool qv_toast_begins(const QvHudState *state, const char *prefix);
// The note posted under this caption still shows, before it fades.
bool qv_toast_shows(const QvHudState *state, const char *caption);
// Where the showing note stands when no guide's card is in its way, as last built; false when no
// note shows.
bool qv_toast_home(const QvHudState *state, QvHudRect *out);
// The toast's panel, over the view while the shift runs; the guide's first-rain step keeps its
// plain notes back.
void qv_hud_toast(QvHudBuildContext *ctx);
