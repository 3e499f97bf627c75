// qv_hud_result.h: the state of the cards at the top of the free view: the order result card
// (which receipt it shows, since when, and the tick it waits from while a card stands over it)
// and the first-rain card (once the first Rain Release of a shift visibly wets the farms). The
// cards are declared in qv_hud_overlay.h.
#pragma once

#include "lib/base.h"

struct QvFirstRainCard {
    u32 shown;
    f32 time;     // seconds since it showed, held at 2.6
    f32 moisture; // the farms' moisture when the rain was filed
    u32 count;    // times it showed
};

struct QvHudResult {
    u32 key;       // the receipt the result card shows (or last showed, or passed over)
    f32 time;      // seconds it has shown
    u32 hold_tick; // the tick the card waits from while the lost or emergency card stands over it
    // The receipt of key has had its telling: shown out, or older than its window when first seen.
    // A hold that ends later pushes only a window still to come: a result is told once.
    u32 told;
    QvFirstRainCard first_rain;
};

struct QvGame;
struct QvHudState;

// The first-rain card shows once the shift's newest filing is its first Rain Release and the
// farms stand a point above their moisture then; it is gone while no rain was released.
void qv_first_rain_track(QvHudState *state, const QvGame *game, f32 dt);
// How many times the first-rain card showed.
u32 qv_first_rain_count(const QvHudState *state);
// The game's phase changed: the result card waits from no tick, and the next shift's receipts
// are new to it (their filing ticks start again).
void qv_result_phase_changed(QvHudState *state);
