// qv_hud_note_place.h: where the HUD's floating notes (the guide's card, the toasts) come to rest,
// by one rule for all of them: a click is meant for what the player saw where they made it, so a
// note never comes to rest on the pointer where it rests nor on the spot of a click of the frame
// still to act, and a note one of those points lies on (the player put the pointer there, or
// clicked it) holds still. Nor does it come to rest on a button in view, which it would hide, nor
// on what the guide's step names (qv_coach_named_rects): the player looks there. A note that
// shows no control takes no click at all: it lets the pointer through. Reads the last layout and
// the frame's turns; no state of its own (it counts the places it weighs in the HUD's counts), no
// allocation; nothing fails.
#pragma once

#include "weather/hud/qv_hud.h"

// The most points there are: the pointer, where it rests as the frame ends, and every click.
inline constexpr u32 QV_NOTE_POINTS = 2 + JX_INPUT_MAX_PRESSES;

// The points no note comes to rest on: the pointer of this build's input, where the pointer rests
// as the frame ends, and the spots of the frame's clicks still to act, in the order they act.
// Writes at most capacity; returns how many, and in pointers how many of them lead as pointers.
u32 qv_note_pointer_points(const QvHudBuildContext *ctx, f32 (*out)[2], u32 capacity, u32 *pointers = nullptr);
// Whether one of those points lies on a note standing at box: the note holds still.
bool qv_note_under_pointer(const QvHudBuildContext *ctx, const QvHudRect &box);
// What the guide's step names (qv_coach_named_rects), as a note keeps clear of it: all of it but
// the ground an aim step has the player aim on, of which the part the card leaves is enough.
// Writes at most QV_COACH_NAMED_RECTS; returns how many.
u32 qv_note_named_rects(QvHudBuildContext *ctx, u32 beside, QvHudRect *out);
// The place nearest home for a note of home's size that leaves those points and the buttons in
// view (of the last layout) clear, and the avoid rects too where it can (at most
// 1 + QV_COACH_NAMED_RECTS of them: the card and what the guide's step names), within area. rise
// is how far below its place the note shows as it comes in. Home itself when it is clear. The
// places tried stand off the pointers, the next three clicks (a press and a release each count),
// the buttons and the avoid rects; the clicks after those are weighed at the eight best distinct
// places only, so the work grows linearly with the points. When no place tried is clear, the
// least bad: one under a pointer last, then the fewest buttons, the fewest clicks, the fewest
// avoid rects and the least moved. A note that stands whatever the pointer (a banner: the card
// gives way to it) passes off_points false and keeps clear of the avoid rects only.
QvHudRect qv_note_give_way(const QvHudBuildContext *ctx, const QvHudRect &home, const QvHudRect &area,
                           const QvHudRect *avoid, u32 avoid_count, f32 rise, bool off_points = true);
