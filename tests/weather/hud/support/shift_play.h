// Whole shifts played through the tick driver for the review page's tests and snapshots.
#pragma once

#include "weather/rules/qv_game.h"

// Case file 1 with its scripted solution filed as the player files them (each order aimed at its
// due tick and filed once its forecast is current), one tick a frame, until it closes.
void shift_play_solution(QvGame *g);
// SHIFT 001 approved with three Rain Releases filed as the player files them (each once its
// forecast is current), at speed 4 until it closes: the guided first shift's review with its
// order table and evidence.
void shift_play_first_shift(QvGame *g);
// The open case file with no orders at speed 4 until it closes.
void shift_play_without_orders(QvGame *g);
// Phase-2 frames until the order review and the lesson replays have finished.
void shift_finish_review(QvGame *g);
